# Helpers for end-to-end suites. Each test runs in its own sandbox:
#   $SANDBOX/            the start directory (VELMOR.CFG, velmor.log)
#   $SANDBOX/up/         the upload area
#   $SANDBOX/test/       TESTDIR
#   $SANDBOX/bad/        BADDIR
#   $SANDBOX/misc/       MISCPATH (verdict files)
#   $SANDBOX/bin/        scripted child programs
# Scripted children record their argv, one element per line, in
# $SANDBOX/calls/NAME.N (N counting from 1) and their working directory in
# $SANDBOX/calls/NAME.N.cwd.

VELMOR="$VELMOR_BIN_DIR/velmor"
VELMOR_CMD="$VELMOR_BIN_DIR/velmor-cmd"

new_sandbox() {
  SANDBOX=$(mktemp -d "${TMPDIR:-/tmp}/velmor-e2e.XXXXXX")
  mkdir -p "$SANDBOX"/{up,test,bad,misc,bin,calls}
  export SANDBOX
}

# write_cfg [EXTRA_LINE...]: a configuration for the sandbox. Scripted
# children default to: unpacker "unpack" (exit 0, unpacks nothing), scanner
# "scan" (exit 0), ZIP comment program "zipcomment".
write_cfg() {
  {
    echo "VERSION 1.00"
    echo "OLDEST 01.01.92"
    echo "MISCPATH $SANDBOX/misc"
    echo "TESTDIR $SANDBOX/test"
    echo "BADDIR $SANDBOX/bad"
    echo "ARCHIVERPATH $SANDBOX/bin"
    echo "VIRPRG $SANDBOX/bin/scan"
    echo "VIRPARA -q"
    for x in ARJ ZIP LZH ZOO ARC; do
      echo "UN${x}PRG unpack"
      echo "UN${x}PARA e"
    done
    echo "ZIPPRG zipcomment"
    echo "ZIPCOMM -z"
    echo "BANNER banner.txt"
    echo "EXTENSIONGROUP A"
    printf '%s\n' ZIP ARJ LZH ZOO ARC RAR END
    echo "EXTENSIONGROUP V"
    printf '%s\n' GIF JPG END
    echo "EXTENSIONGROUP S"
    printf '%s\n' MOD END
    echo "EXTENSIONGROUP D"
    printf '%s\n' TXT END
    echo "EXTENSIONGROUP U"
    printf '%s\n' EXE END
    for line in "$@"; do echo "$line"; done
  } >"$SANDBOX/VELMOR.CFG"
  for p in unpack scan zipcomment; do
    [ -e "$SANDBOX/bin/$p" ] || child "$p" 'exit 0'
  done
}

# child NAME BODY: a scripted child program that records its argv and
# working directory, then runs BODY (bash).
child() {
  local name=$1 body=$2
  cat >"$SANDBOX/bin/$name" <<SCRIPT
#!/usr/bin/env bash
n=1; while [ -e "$SANDBOX/calls/$name.\$n" ]; do n=\$((n + 1)); done
printf '%s\n' "\$0" "\$@" >"$SANDBOX/calls/$name.\$n"
pwd >"$SANDBOX/calls/$name.\$n.cwd"
$body
SCRIPT
  chmod +x "$SANDBOX/bin/$name"
}

# upload NAME [DATE]: a file in the upload area, its date "YYYY-MM-DD".
upload() {
  printf 'upload %s\n' "$1" >"$SANDBOX/up/$1"
  [ -z "${2:-}" ] || touch -d "$2 12:00" "$SANDBOX/up/$1"
}

# run_velmor ARG...: runs velmor in the sandbox; sets STATUS and OUT.
run_velmor() {
  OUT=$(cd "$SANDBOX" && "$VELMOR" "$@" 2>"$SANDBOX/stderr")
  STATUS=$?
}

# The log with its time stamps masked and CR LF line ends made LF.
masked_log() {
  sed -e 's/\r$//' -e 's/^\([+:!=]\) [0-9][0-9] [A-Z][a-z][a-z] [0-9:]\{8\} /\1 DD Mon HH:MM:SS /' "$SANDBOX/velmor.log"
}

# The status of a test that could not be run here; tests/CMakeLists.txt
# tells CTest the same number.
SKIP_STATUS=77

# skip_test WHY: says why, and gives the skip status; the test then returns it
# ("skip_test ...; return").
skip_test() {
  echo "  SKIPPED: $*" >&2
  return "$SKIP_STATUS"
}

fail() {
  echo "  $*" >&2
  return 1
}

expect_eq() {  # ACTUAL EXPECTED [WHAT]
  [ "$1" == "$2" ] || fail "${3:-value}: expected [$2], got [$1]"
}

expect_text() {  # ACTUAL EXPECTED [WHAT]: multi-line comparison with a diff
  if [ "$1" != "$2" ]; then
    echo "  ${3:-text} differs (expected vs actual):" >&2
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$1") | sed 's/^/    /' >&2
    return 1
  fi
}

expect_file() { [ -f "$1" ] || fail "missing file $1"; }
expect_no_file() { [ ! -e "$1" ] || fail "unexpected file $1"; }
expect_contains() { grep -qF -- "$2" "$1" || fail "$1 lacks [$2]"; }

# The argv a scripted child got in its Nth call, one element per line.
call_args() { cat "$SANDBOX/calls/$1.${2:-1}"; }
call_count() { local n=0; while [ -e "$SANDBOX/calls/$1.$((n + 1))" ]; do n=$((n + 1)); done; echo $n; }

# Files in a directory, one per line, sorted.
# VELMOR's records of unchecked uploads in BADDIR (.velmor-retry.*) are
# left out: the tests of the retry look for them themselves.
listing() { (cd "$1" && find . -mindepth 1 ! -name '.velmor-retry.*' | sed 's|^\./||' | LC_ALL=C sort); }

# The archive formats VELMOR unpacks, from its own table: EXTENSION
# PROGRAMKEY WORDSKEY ADAPTER SAMPLE, a line each. The adapters are links to
# the unpack helper in the build as installed.
FORMAT_LINES=$("$VELMOR_BIN_DIR/velmor" --list-formats)
mapfile -t ADAPTER_NAMES < <(cut -d' ' -f4 <<<"$FORMAT_LINES")
mapfile -t FORMAT_SAMPLES < <(cut -d' ' -f5 <<<"$FORMAT_LINES")

# helpers_dir: $SANDBOX/lib laid out as installed: the build's
# velmor-unpack-helper with the adapters beside it, zip-comment, velmor-scan
# and the samples of the source tree; prints its path.
helpers_dir() {
  local src a
  src=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/src/adapters
  mkdir -p "$SANDBOX/lib"
  ln -sf "$src/samples" "$VELMOR_BIN_DIR/velmor-unpack-helper" "$VELMOR_BIN_DIR/zip-comment" \
    "$VELMOR_BIN_DIR/velmor-scan" "$SANDBOX/lib/"
  for a in "${ADAPTER_NAMES[@]}"; do ln -sfn velmor-unpack-helper "$SANDBOX/lib/$a"; done
  echo "$SANDBOX/lib"
}

# wait_for PATH: waits (at most 30 s) until PATH exists.
wait_for() {
  local i
  for ((i = 0; i < 600; i++)); do
    [ -e "$1" ] && return 0
    sleep 0.05
  done
  fail "waited in vain for $1"
}
