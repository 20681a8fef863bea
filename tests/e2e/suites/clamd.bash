# VELMOR with the ClamAV daemon, through velmor-scan's own client of its
# protocol: each test starts its own clamd (its own configuration in a
# temporary directory, the test database, the lines of
# docs/examples/clamd-velmor.conf, no freshclam) and stops it whatever
# happens. The daemon runs as the unprivileged user clamav, as Debian runs
# it, so it cannot read the sandbox's TESTDIR by itself. A scripted daemon
# (Python, on a local socket in the sandbox) answers wrongly on purpose.

# shellcheck source=../clamd_lib.bash
source "$(dirname "${BASH_SOURCE[0]}")/../clamd_lib.bash"

# clamd_cfg VIRPARA: the sample configuration pointed at the sandbox and the
# adapters, with these scanner words.
clamd_cfg() {
  sed -e "s|/srv/bbs/velmor/|$SANDBOX/|g" -e "s|/srv/bbs/misc|$SANDBOX/misc|g" \
    -e "s|/usr/local/lib/velmor/|$(helpers_dir)/|g" -e "s|/usr/local/bin/velmor-scan|$CLAMD_SCAN|g" \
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

# last_error: the last line velmor-scan (through VELMOR) wrote on standard
# error, the one VELMOR keeps as the reason.
last_error() { grep '^velmor-scan: ' "$SANDBOX/stderr" | tail -n 1; }

# Clean and infected uploads through clamd, named with --clamd and chosen by
# velmor-scan itself when the daemon answers (no --clamd, no --no-clamd).
test_clean_upload_accepted_and_marker_found_through_clamd() {
  start_clamd local || return 1
  local row words file content result
  for row in "--clamd CLEAN.ZIP clean 0" "--clamd INFECTED.ZIP marker 1" "--clamd PICTURE.GIF clean 0" \
    "--clamd LETTER.GIF marker 1" "-v INFECTED.ZIP marker 1" "-v CLEAN.ZIP clean 0"; do
    read -r words file content result <<<"$row"
    clamd_cfg "$words --fdpass --config-file=$CLAMD_CONF --no-summary --infected"
    clamd_upload "$file" "$content"
    expect_run "$file" "$result" || return 1
    if [ "$result" = 1 ]; then
      [[ $OUT == *"Velmor.Test.Marker.UNOFFICIAL FOUND"* ]] || fail "$file: no finding: $OUT" || return 1
      # An archive's copy whole is scanned too, after its members.
      local name="FILE.TXT, and 1 more"
      [ "$file" != LETTER.GIF ] || name=LETTER.GIF
      expect_eq "$(last_error)" "velmor-scan: found Velmor.Test.Marker.UNOFFICIAL in $name" "$file: reason" || return 1
    fi
    if [ "$words" = -v ]; then
      expect_contains "$SANDBOX/stderr" "velmor-scan: clamd: clamd answers on $CLAMD_DIR/run/clamd.sock" || return 1
      expect_contains "$SANDBOX/stderr" "velmor-scan: the files go to clamd, passed as open files" || return 1
    fi
  done
  local pid
  pid=$(clamd_pid)
  stop_clamd
  expect_no_daemon "$pid"
}

# The daemon's socket is there in the configuration, but nobody listens:
# with --clamd the scan fails; without it velmor-scan runs clamscan (here a
# scripted one first in PATH, which in its fence can only tell its words on
# its output), without the words that are clamd's alone.
test_daemon_not_running_fails_the_scan() {
  mkdir "$SANDBOX/clamd"
  local conf=$SANDBOX/clamd/clamd.conf
  printf 'LocalSocket %s/clamd/clamd.sock\n' "$SANDBOX" >"$conf"
  clamd_cfg "--clamd --fdpass --config-file=$conf --no-summary"
  clamd_upload CLEAN.ZIP clean
  expect_run CLEAN.ZIP 2 || return 1
  expect_eq "$(last_error)" \
    "velmor-scan: clamd does not answer on $SANDBOX/clamd/clamd.sock: No such file or directory (configuration $conf)" \
    reason || return 1
  printf '#!/usr/bin/env bash\nprintf "%%s\\n" "$0" "$@"\n' >"$SANDBOX/bin/clamscan"
  chmod +x "$SANDBOX/bin/clamscan"
  mkdir "$SANDBOX/d"
  : >"$SANDBOX/d/A.TXT"
  PATH=$SANDBOX/bin:$PATH "$CLAMD_SCAN" -v --fdpass --config-file="$conf" --no-summary "$SANDBOX/d/*.*" \
    >"$SANDBOX/out" 2>"$SANDBOX/err"
  expect_eq "$?" 0 "status without --clamd" || return 1
  expect_text "$(cat "$SANDBOX/err")" \
    "velmor-scan: clamscan: clamd does not answer on $SANDBOX/clamd/clamd.sock: No such file or directory" \
    "what -v says" || return 1
  expect_text "$(sed 's|^--tempdir=.*/velmor-scan\.[^/]*$|--tempdir=TEMP|' "$SANDBOX/out")" "$SANDBOX/bin/clamscan
--tempdir=TEMP
--alert-exceeds-max=yes
--alert-encrypted-archive=yes
--no-summary
--max-filesize=2047M
--max-scansize=4095M
--max-files=10000
--pcre-max-filesize=2047M
--file-list=/dev/stdin" "clamscan's words"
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
  # TEST.DAT may have been answered before.
  [[ $(last_error) == "velmor-scan: clamd closed the connection before it answered for "[12]" file"*" (configuration $CLAMD_CONF)" ]] ||
    fail "reason: $(last_error)" || return 1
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
  [[ $OUT == *"Heuristics.Limits.Exceeded.MaxFileSize FOUND"* ]] || fail "no limit alert: $OUT" || return 1
  expect_eq "$(last_error)" "velmor-scan: found Heuristics.Limits.Exceeded.MaxFileSize in HUGE.GIF" reason
}

# The sandbox is root's alone: the daemon (user clamav) can read TESTDIR only
# through the open files that --fdpass hands over; by path, each file's
# error is read and the scan fails.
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
      expect_eq "$(last_error)" "velmor-scan: clamd could not scan FILE.TXT: File path check failure: Permission denied, and 3 more files could not be scanned" reason || return 1
    fi
  done
}

# A scanning service on TCP (127.0.0.1 here) that several BBS machines could
# share, taken from a clamd configuration file of the sysop's choosing: the
# files are streamed, and a file longer than StreamMaxLength fails.
test_clamd_on_tcp_from_a_configuration_file() {
  start_clamd tcp "StreamMaxLength 1M" || return 1
  grep -q '^TCPAddr 127.0.0.1$' "$CLAMD_CONF" || fail "not on TCP" || return 1
  clamd_cfg "--clamd --config-file=$CLAMD_CONF --no-summary --infected"
  clamd_upload CLEAN.ZIP clean
  expect_run CLEAN.ZIP 0 || return 1
  clamd_upload INFECTED.ZIP marker
  expect_run INFECTED.ZIP 1 || return 1
  head -c 2000000 /dev/zero >"$SANDBOX/up/HUGE.GIF"
  expect_run HUGE.GIF 2 || return 1
  expect_eq "$(last_error)" "velmor-scan: HUGE.GIF is longer than StreamMaxLength (1048576 bytes) of $CLAMD_CONF: clamd takes no longer stream" reason || return 1
  "$CLAMD_SCAN" --check --clamd --stream --config-file="$CLAMD_CONF" 2>"$SANDBOX/check.err"
  expect_eq "$?" 1 "--check status" || return 1
  expect_text "$(cat "$SANDBOX/check.err")" "velmor-scan: $CLAMD_CONF: StreamMaxLength is \"1M\", needs at least 1024M (2047M is ClamAV's ceiling): a longer file cannot be streamed to clamd" \
    "--check messages"
}

# velmor-scan --check with the words of VIRPARA: status 0 and silence for a
# working set-up, otherwise status 1 and one line per problem, each naming
# the setting, the value found and the value needed. The settings are those
# of the file the running daemon was started with, even when VIRPARA names
# another one for the same socket, and the daemon must find the anti-virus
# test file.
test_velmor_scan_check_names_each_problem() {
  start_clamd local "MaxFileSize 1000M" "AlertEncryptedArchive no" "MaxScanTime 1000" || return 1
  mkdir "$SANDBOX/empty-db" "$SANDBOX/client"
  local client=$SANDBOX/client/clamd.conf
  # The client's copy names the daemon's socket and looks perfect.
  { echo "LocalSocket $CLAMD_DIR/run/clamd.sock"; grep -v '^#' "$CLAMD_ROOT/docs/examples/clamd-velmor.conf"; } >"$client"
  local -a cases=(
    "0|--database=$CLAMD_TEST_DB --no-summary|"
    "1|--database=$SANDBOX/empty-db|velmor-scan: clamscan has no virus database in $SANDBOX/empty-db"
    "1|--scanner=$SANDBOX/no-such-scanner|velmor-scan: $SANDBOX/no-such-scanner is not installed"
    "1|--clamd --config-file=$client|velmor-scan: $CLAMD_CONF: AlertEncryptedArchive is \"no\", needs yes: an archive clamd cannot open would count as clean
velmor-scan: $CLAMD_CONF: MaxFileSize is \"1000M\", needs at least 1024M (2047M is ClamAV's ceiling): the unpack adapters let files of up to 1 GiB into TESTDIR
velmor-scan: $CLAMD_CONF: MaxScanTime is \"1000\", needs 0 (no limit) or at least 120000 (ms): a larger upload would be reported as over a limit"
  )
  local c status words want
  for c in "${cases[@]}"; do
    IFS='|' read -r status words want <<<"$c"
    want=${c#*|*|}
    # shellcheck disable=SC2086
    "$CLAMD_SCAN" --check $words 2>"$SANDBOX/check.err"
    expect_eq "$?" "$status" "status of --check $words" || return 1
    expect_text "$(cat "$SANDBOX/check.err")" "$want" "messages of --check $words" || return 1
  done
  # Nobody answers on the socket of this file.
  sed -i "s|^LocalSocket .*|LocalSocket $SANDBOX/nobody.sock|" "$client"
  "$CLAMD_SCAN" --check --clamd --config-file="$client" 2>"$SANDBOX/check.err"
  expect_eq "$?" 1 "status with no daemon" || return 1
  expect_text "$(cat "$SANDBOX/check.err")" \
    "velmor-scan: clamd does not answer on $SANDBOX/nobody.sock: No such file or directory (configuration $client)" \
    "messages with no daemon"
}

# A daemon whose database lacks the anti-virus test file's signature fails
# --check: it answers, but would find nothing.
test_velmor_scan_check_proves_the_daemon_finds_the_test_file() {
  local CLAMD_WITHOUT_TESTFILE=1
  start_clamd local || return 1
  "$CLAMD_SCAN" --check --clamd --config-file="$CLAMD_CONF" 2>"$SANDBOX/check.err"
  expect_eq "$?" 1 "status" || return 1
  expect_text "$(cat "$SANDBOX/check.err")" "velmor-scan: clamd found nothing in the standard anti-virus test file ($CLAMD_DIR/run/clamd.sock): its virus database lacks the standard signatures; run freshclam" \
    messages || return 1
  stop_clamd
  CLAMD_WITHOUT_TESTFILE=0
  start_clamd local || return 1
  "$CLAMD_SCAN" --check -v --clamd --config-file="$CLAMD_CONF" 2>"$SANDBOX/check.err"
  expect_eq "$?" 0 "status with the test file's signature" || return 1
  expect_contains "$SANDBOX/check.err" \
    "velmor-scan: clamd found Velmor.Test.AntivirusTestFile.UNOFFICIAL in the anti-virus test file"
}

# A scripted daemon on a local socket in the sandbox: it answers PING, then
# what the mode says. Stopped whatever happens.
FAKE_PID=
fake_clamd() {  # SOCKET MODE
  cat >"$SANDBOX/fake_clamd.py" <<'PY'
import socket, sys, time
path, mode = sys.argv[1], sys.argv[2]
server = socket.socket(socket.AF_UNIX)
server.bind(path)
server.listen(1)
conn, _ = server.accept()
seen = 0
def commands(n):
    global seen
    while seen < n:
        data = conn.recv(4096)
        if not data:
            sys.exit(0)
        seen += data.count(b"\0")
if mode == "nopong":
    conn.sendall(b"HTTP/1.0 400 Bad Request\0")
    time.sleep(30)
commands(2)
conn.sendall(b"1: PONG\0")
commands(3)
if mode == "garbage":
    conn.sendall(b"2: all is well\0")
elif mode == "otherpath":
    conn.sendall(b"2: /etc/passwd: OK\0")
elif mode == "stream":
    conn.sendall(b"2: stream: OK\0")
elif mode == "silent":
    time.sleep(30)
conn.close()
PY
  timeout -k 1 30 python3 "$SANDBOX/fake_clamd.py" "$1" "$2" &
  FAKE_PID=$!
  trap 'kill "$FAKE_PID" 2>/dev/null; wait "$FAKE_PID" 2>/dev/null' EXIT
  wait_for "$1"
}

# A daemon that answers garbage or for another file than the one asked
# about (to a SCAN: another path, or "stream"), closes the connection early,
# never says PONG or falls silent fails the scan, never passes it.
test_a_daemon_that_answers_wrongly_fails_the_scan() {
  mkdir "$SANDBOX/d"
  printf 'clean\n' >"$SANDBOX/d/A.TXT"
  local sock=$SANDBOX/fake.sock row mode want
  printf 'LocalSocket %s\n' "$sock" >"$SANDBOX/fake.conf"
  for row in "garbage|clamd answered something unexpected: '2: all is well'" \
    "otherpath|clamd answered for something it was not asked about: '2: /etc/passwd: OK'" \
    "stream|clamd answered for something it was not asked about: '2: stream: OK'" \
    "close|clamd closed the connection before it answered for 1 file" \
    "nopong|clamd does not answer on $sock as clamd does: 'HTTP/1.0 400 Bad Request'" \
    "silent|clamd did not answer within 1 s"; do
    IFS='|' read -r mode want <<<"$row"
    rm -f "$sock"
    fake_clamd "$sock" "$mode" || return 1
    "$CLAMD_SCAN" --clamd --timeout=1 --config-file="$SANDBOX/fake.conf" "$SANDBOX/d/*.*" >"$SANDBOX/out" 2>"$SANDBOX/stderr"
    expect_eq "$?" 2 "$mode: status" || return 1
    expect_eq "$(last_error)" "velmor-scan: $want (configuration $SANDBOX/fake.conf)" "$mode: reason" || return 1
    kill "$FAKE_PID" 2>/dev/null
    wait "$FAKE_PID" 2>/dev/null
  done
  return 0
}

# --help prints the usage on standard output with status 2, never 0, which a
# caller would read as "clean"; --version names VELMOR; wrong use is status 2.
test_velmor_scan_help_version_and_wrong_use() {
  local row words status out
  for row in "--help|2|usage: velmor-scan " "--clamd --help $SANDBOX/*.*|2|usage: velmor-scan " \
    "--version|0|VELMOR 1.00" "--version $SANDBOX/*.*|2|" "|2|" "--clamd --check $SANDBOX/*.*|2|"; do
    IFS='|' read -r words status out <<<"$row"
    # shellcheck disable=SC2086
    "$CLAMD_SCAN" $words >"$SANDBOX/out" 2>"$SANDBOX/err"
    expect_eq "$?" "$status" "status of [$words]" || return 1
    if [ -n "$out" ]; then
      [[ $(cat "$SANDBOX/out") == "$out"* ]] || fail "[$words] printed: $(cat "$SANDBOX/out")" || return 1
    else
      expect_eq "$(cat "$SANDBOX/out")" "" "[$words] on standard output" || return 1
      grep -q '^usage: velmor-scan ' "$SANDBOX/err" || fail "[$words]: no usage on standard error" || return 1
    fi
  done
}
