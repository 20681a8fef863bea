# bench/sigdb.bash, sourced by bench/clamav and bench/sweep: the synthetic
# ClamAV signature database of production size that both load into clamd.
# Production size: about 8 million hash signatures (file MD5, file SHA-256,
# PE section MD5) and 300,000 body signatures; one body signature is the
# test marker, so that a scan through the whole database can be seen to
# find something.
BENCH_SIG_COUNTS="5000000 2000000 1000000 300000"
BENCH_MARKER_HEX=56454c4d4f522d544553542d4d41524b45522d4e4f542d412d5649525553

# bench_sigdb_ready DIR: the database in DIR is whole (made with these counts).
bench_sigdb_ready() {
  [ "$(cat "$1/.made" 2>/dev/null)" = "$BENCH_SIG_COUNTS" ]
}

# bench_sigdb_make DIR TOOLS: makes the database anew in DIR, compiling
# bench/sigdb.c into TOOLS. Slow (minutes) and large (600 MB).
bench_sigdb_make() {
  local dir=$1 tools=$2
  gcc -O2 -Wall -Wextra -o "$tools/sigdb" "$(dirname "${BASH_SOURCE[0]}")/sigdb.c"
  rm -rf "$dir"
  mkdir -p "$dir"
  # shellcheck disable=SC2086
  "$tools/sigdb" "$dir" $BENCH_SIG_COUNTS Velmor.Test.Marker "$BENCH_MARKER_HEX"
  echo "$BENCH_SIG_COUNTS" >"$dir/.made"
}
