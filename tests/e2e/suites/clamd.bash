# VELMOR with the ClamAV daemon: each test starts its own clamd (its own
# configuration in a temporary directory, the one-signature test database,
# the lines of docs/examples/clamd-velmor.conf, no freshclam) and stops it
# whatever happens. The daemon runs as the unprivileged user clamav, as
# Debian runs it, so it cannot read the sandbox's TESTDIR by itself.

# shellcheck source=../clamd_lib.bash
source "$(dirname "${BASH_SOURCE[0]}")/../clamd_lib.bash"

# clamd_cfg VIRPARA: the sample configuration pointed at the sandbox and the
# adapters of the source tree, with these scanner words.
clamd_cfg() {
  sed -e "s|/srv/bbs/velmor/|$SANDBOX/|g" -e "s|/srv/bbs/misc|$SANDBOX/misc|g" \
    -e "s|/usr/local/lib/velmor/|$(helpers_dir)/|g" -e "s|/usr/local/bin/velmor-scan|$CLAMD_ADAPTERS/velmor-scan|g" \
    -e "s|^VIRPARA .*|VIRPARA $1|" "$CLAMD_ROOT/docs/examples/VELMOR.CFG" >"$SANDBOX/VELMOR.CFG"
  cp "$CLAMD_ROOT/docs/examples/banner.txt" "$SANDBOX/banner.txt"
}

# clamd_upload NAME.EXT clean|marker: a ZIP of two files, one with the
# marker, or for another extension one file of that content.
clamd_upload() {
  local text="A clean file"
  [ "$2" = clean ] || text="Dear sysop, $CLAMD_MARKER"
  case $1 in
    *.ZIP)
      mkdir -p "$SANDBOX/stage"
      printf 'Read me\n' >"$SANDBOX/stage/README.TXT"
      printf '%s\n' "$text" >"$SANDBOX/stage/FILE.TXT"
      touch -d "1995-01-02 12:00" "$SANDBOX/stage/README.TXT" "$SANDBOX/stage/FILE.TXT"
      (cd "$SANDBOX/stage" && zip -q "$SANDBOX/up/$1" README.TXT FILE.TXT)
      rm -rf "$SANDBOX/stage"
      ;;
    *) printf '%s\n' "$text" >"$SANDBOX/up/$1" ;;
  esac
}

# expect_run NAME.EXT SCAN_RESULT: runs VELMOR on the upload; the scan result
# it shows, and where the upload ended: the upload area when accepted, BADDIR
# otherwise. TESTDIR is empty afterwards.
expect_run() {
  local name=${1%.*} ext=.${1##*.} accepted=0
  : >"$SANDBOX/velmor.log"
  run_velmor "$SANDBOX/up/" "$name" "$ext"
  expect_eq "$STATUS" 0 "$1: status" || return 1
  [[ $OUT == *"Scan Result = $2"$'\n'* ]] || fail "$1: no Scan Result $2: $OUT" || return 1
  expect_contains "$SANDBOX/velmor.log" "Return from SCAN, ExitLevel ($(printf '%03d' "$2"))" || return 1
  [ "$2" != 0 ] || accepted=1
  if [ $accepted -eq 1 ]; then
    expect_file "$SANDBOX/up/$1" || return 1
    expect_file "$SANDBOX/misc/FILE_OK.BBS" || return 1
  else
    expect_file "$SANDBOX/bad/$1" || return 1
    expect_no_file "$SANDBOX/up/$1" || return 1
    expect_no_file "$SANDBOX/misc/FILE_OK.BBS" || return 1
  fi
  rm -f "$SANDBOX/misc/"*
  expect_eq "$(listing "$SANDBOX/test")" "" "$1: test dir"
}

# After stop_clamd: the daemon is gone.
expect_no_daemon() {  # PID
  [ -z "$1" ] || ! kill -0 "$1" 2>/dev/null || fail "clamd $1 still runs"
}

test_clean_upload_accepted_and_marker_found_through_clamd() {
  start_clamd local || return 1
  clamd_cfg "--clamd --fdpass --config-file=$CLAMD_CONF --no-summary --infected"
  local row file content result
  for row in "CLEAN.ZIP clean 0" "INFECTED.ZIP marker 1" "PICTURE.GIF clean 0" "LETTER.GIF marker 1"; do
    read -r file content result <<<"$row"
    clamd_upload "$file" "$content"
    expect_run "$file" "$result" || return 1
    if [ "$result" = 1 ]; then
      [[ $OUT == *"Velmor.Test.Marker.UNOFFICIAL FOUND"* ]] || fail "$file: no finding: $OUT" || return 1
    fi
  done
  local pid
  pid=$(clamd_pid)
  stop_clamd
  expect_no_daemon "$pid"
}

# The daemon's socket is there in the configuration, but nobody listens.
test_daemon_not_running_fails_the_scan() {
  mkdir "$SANDBOX/clamd"
  printf 'LocalSocket %s/clamd/clamd.sock\n' "$SANDBOX" >"$SANDBOX/clamd/clamd.conf"
  clamd_cfg "--clamd --fdpass --config-file=$SANDBOX/clamd/clamd.conf --no-summary"
  clamd_upload CLEAN.ZIP clean
  expect_run CLEAN.ZIP 2 || return 1
  expect_contains "$SANDBOX/stderr" "velmor-scan: clamdscan ended with status 2"
}

# clamd is killed while it reads the upload: the scan fails, the upload is
# kept in BADDIR, nothing is left running.
test_daemon_killed_mid_scan_fails_the_scan() {
  start_clamd local || return 1
  clamd_cfg "--clamd --fdpass --config-file=$CLAMD_CONF --no-summary"
  truncate -s 200000000 "$SANDBOX/up/HUGE.GIF"
  local pid i seen=0 velmor_pid
  pid=$(clamd_pid)
  (cd "$SANDBOX" && exec "$VELMOR" "$SANDBOX/up/" HUGE .GIF >"$SANDBOX/out" 2>"$SANDBOX/stderr") &
  velmor_pid=$!
  for i in $(seq 1500); do
    if ls -l "/proc/$pid/fd" 2>/dev/null | grep -q "$SANDBOX/test/HUGE.GIF"; then
      seen=1
      break
    fi
    sleep 0.02
  done
  kill -KILL "$pid"
  wait "$velmor_pid"
  expect_eq "$?" 0 "velmor status" || return 1
  expect_eq "$seen" 1 "clamd had the upload open when it was killed" || return 1
  OUT=$(cat "$SANDBOX/out")
  [[ $OUT == *"Scan Result = 2"* ]] || fail "no failed scan: $OUT" || return 1
  expect_file "$SANDBOX/bad/HUGE.GIF" || return 1
  expect_no_file "$SANDBOX/misc/FILE_OK.BBS" || return 1
  expect_eq "$(listing "$SANDBOX/test")" "" "test dir" || return 1
  stop_clamd
  expect_no_daemon "$pid"
}

# A daemon whose limit is lowered: a file over it is reported, not skipped.
test_file_over_the_daemons_limits_fails_the_scan() {
  start_clamd local "MaxFileSize 1M" || return 1
  clamd_cfg "--clamd --fdpass --config-file=$CLAMD_CONF --no-summary"
  head -c 2000000 /dev/zero >"$SANDBOX/up/HUGE.GIF"
  expect_run HUGE.GIF 1 || return 1
  [[ $OUT == *"Heuristics.Limits.Exceeded.MaxFileSize FOUND"* ]] || fail "no limit alert: $OUT"
}

# The sandbox is root's alone: the daemon (user clamav) can read TESTDIR only
# through the open files that --fdpass hands over.
test_testdir_the_daemon_cannot_read_needs_fdpass() {
  start_clamd local || return 1
  local row words file content result
  for row in "- CLEAN.ZIP clean 2" "--fdpass CLEAN.ZIP clean 0" "--fdpass INFECTED.ZIP marker 1"; do
    read -r words file content result <<<"$row"
    [ "$words" != - ] || words=
    clamd_cfg "--clamd $words --config-file=$CLAMD_CONF --no-summary"
    clamd_upload "$file" "$content"
    expect_run "$file" "$result" || return 1
    if [ "$result" = 2 ]; then
      expect_contains "$SANDBOX/stderr" "velmor-scan: clamdscan ended with status 2" || return 1
    fi
  done
}

# A scanning service on TCP that several BBS machines could share, taken from
# a clamd configuration file of the sysop's choosing; --stream sends the file
# contents, which the daemon cannot read from another machine's disk, and a
# file longer than StreamMaxLength fails.
test_clamd_on_tcp_from_a_configuration_file() {
  start_clamd tcp "StreamMaxLength 1M" || return 1
  grep -q '^TCPAddr 127.0.0.1$' "$CLAMD_CONF" || fail "not on TCP" || return 1
  clamd_cfg "--clamd --stream --config-file=$CLAMD_CONF --no-summary --infected"
  clamd_upload CLEAN.ZIP clean
  expect_run CLEAN.ZIP 0 || return 1
  clamd_upload INFECTED.ZIP marker
  expect_run INFECTED.ZIP 1 || return 1
  head -c 2000000 /dev/zero >"$SANDBOX/up/HUGE.GIF"
  expect_run HUGE.GIF 2 || return 1
  expect_contains "$SANDBOX/stderr" "velmor-scan: HUGE.GIF is longer than StreamMaxLength (1048576 bytes) of $CLAMD_CONF" ||
    return 1
  "$CLAMD_ADAPTERS/velmor-scan" --check --clamd --stream --config-file="$CLAMD_CONF" 2>"$SANDBOX/check.err"
  expect_eq "$?" 0 "--check status" || return 1
  expect_eq "$(cat "$SANDBOX/check.err")" "" "--check messages"
}

# velmor-scan --check with the words of VIRPARA: status 0 and silence for a
# working set-up, otherwise status 1 and one line per problem.
test_velmor_scan_check_names_each_problem() {
  start_clamd local || return 1
  mkdir "$SANDBOX/empty-db"
  mkdir "$SANDBOX/weak"
  printf 'LocalSocket %s\nMaxFileSize 1000M\n' "$CLAMD_DIR/run/clamd.sock" >"$SANDBOX/weak/clamd.conf"
  local scan=$CLAMD_ADAPTERS/velmor-scan
  local -a cases=(
    "0|--database=$CLAMD_TEST_DB --no-summary|"
    "0|--clamd --fdpass --config-file=$CLAMD_CONF|"
    "1|--database=$SANDBOX/empty-db|velmor-scan: clamscan has no virus database in $SANDBOX/empty-db"
    "1|--scanner=$SANDBOX/no-such-scanner|velmor-scan: $SANDBOX/no-such-scanner is not installed"
    "1|--clamd --config-file=$SANDBOX/weak/clamd.conf|velmor-scan: $SANDBOX/weak/clamd.conf lacks \"AlertExceedsMax yes\": files over clamd's limits would count as clean
velmor-scan: $SANDBOX/weak/clamd.conf: MaxFileSize 1000M is below the unpack limit of 1 GiB
velmor-scan: $SANDBOX/weak/clamd.conf: MaxScanSize (default) is below the unpack limit of 1 GiB"
  )
  local c status words want
  for c in "${cases[@]}"; do
    IFS='|' read -r status words want <<<"$c"
    want=${c#*|*|}
    # shellcheck disable=SC2086
    "$scan" --check $words 2>"$SANDBOX/check.err"
    expect_eq "$?" "$status" "status of --check $words" || return 1
    expect_text "$(cat "$SANDBOX/check.err")" "$want" "messages of --check $words" || return 1
  done
  # The daemon's configuration is good, but nobody answers.
  sed -i "s|^LocalSocket .*|LocalSocket $SANDBOX/nobody.sock|" "$CLAMD_CONF"
  "$scan" --check --clamd --config-file="$CLAMD_CONF" 2>"$SANDBOX/check.err"
  expect_eq "$?" 1 "status with no daemon" || return 1
  expect_text "$(cat "$SANDBOX/check.err")" "velmor-scan: clamd does not answer (configuration $CLAMD_CONF)" \
    "messages with no daemon"
}
