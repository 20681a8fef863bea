# velmor-scan's clamscan route in the unpack helper's fence: the scanner
# reads the files it scans, its databases and the system's folders, writes
# only in its private temporary folder and opens no socket, under Landlock
# and under bubblewrap; the real clamscan with the test database still
# finds the marker there. Without the helper or without a fence nothing is
# scanned: status 2, the upload not checked.

# shellcheck source=real_tools.bash
source "$(dirname "${BASH_SOURCE[0]}")/real_tools.bash"
unset -f $(declare -F | awk '$3 ~ /^test_/ {print $3}')

SF_SCAN=$VELMOR_BIN_DIR/velmor-scan

# listen_on_host: a TCP listener on the loopback and a Unix socket in
# $SANDBOX/outside, as a local daemon would offer them; its port in
# $SANDBOX/outside/port, its process id in SF_LISTENER.
listen_on_host() {
  "$PYTHON" -S - "$SANDBOX/outside" <<'PY' &
import os, socket, sys, time
tcp = socket.socket()
tcp.bind(("127.0.0.1", 0))
tcp.listen(8)
unix = socket.socket(socket.AF_UNIX)
unix.bind(sys.argv[1] + "/host.sock")
unix.listen(8)
open(sys.argv[1] + "/port.new", "w").write(str(tcp.getsockname()[1]))
os.rename(sys.argv[1] + "/port.new", sys.argv[1] + "/port")
time.sleep(300)
PY
  SF_LISTENER=$!
  wait_for "$SANDBOX/outside/port"
}

# A scanner that tries every way out of its fence, and what it must be let
# do (read the files it is given, write in its temporary folder), one line
# each on its output: "WHAT: done" or "WHAT: denied"; then its address
# space limit.
write_reaching_scanner() {
  cat >"$SANDBOX/bin/reacher" <<SCRIPT
#!$PYTHON
import os, resource, socket, sys
def attempt(what, action):
    try:
        action()
        print(what + ": done")
    except OSError:
        print(what + ": denied")
def udp():
    socket.socket(socket.AF_INET, socket.SOCK_DGRAM).sendto(b"x", ("127.0.0.1", 9))
def tcp():
    # The listener's port comes in the environment: the fenced scanner
    # could not read it from the file.
    socket.create_connection(("127.0.0.1", int(os.environ["SF_PORT"])), 2)
def unix():
    socket.socket(socket.AF_UNIX).connect("$SANDBOX/outside/host.sock")
def pair():
    socket.socketpair()
def write():
    open("$SANDBOX/outside/written", "w").write("x")
def read():
    open("$SANDBOX/outside/SECRET.TXT").read()
def sibling():
    open("$SANDBOX/tmp/OTHER.TXT").read()
def scan():
    for name in sys.stdin.read().split("\n"):
        open(name, "rb").read()
def temp():
    open(os.environ["TMPDIR"] + "/scratch", "w").write("x")
for what, action in [("udp", udp), ("tcp", tcp), ("unix", unix), ("pair", pair), ("write", write),
                     ("read", read), ("sibling", sibling), ("scan", scan), ("temp", temp)]:
    attempt(what, action)
print("memory:", resource.getrlimit(resource.RLIMIT_AS)[0])
SCRIPT
  chmod +x "$SANDBOX/bin/reacher"
}

# Under Landlock and under bubblewrap, each attempt of a scripted scanner
# (first shown to work unfenced) to reach the network, a host daemon's
# socket, or a file outside what it scans is denied; it reads what it scans
# and writes its temporary folder, under the scanner's memory limit, and
# the folder is gone afterwards.
test_fenced_scanner_reaches_no_network_and_nothing_outside() {
  local fence out port
  mkdir -p "$SANDBOX/outside" "$SANDBOX/tmp" "$SANDBOX/scan"
  printf 'secret\n' >"$SANDBOX/outside/SECRET.TXT"
  printf 'other\n' >"$SANDBOX/tmp/OTHER.TXT"
  printf 'upload\n' >"$SANDBOX/scan/UP.TXT"
  printf 'upload\n' >"$SANDBOX/scan/UP2.TXT"
  listen_on_host || return 1
  # shellcheck disable=SC2064
  trap "kill $SF_LISTENER 2>/dev/null" EXIT
  port=$(cat "$SANDBOX/outside/port")
  write_reaching_scanner
  mkdir "$SANDBOX/free"
  out=$(printf '%s\n%s' "$SANDBOX/scan/UP.TXT" "$SANDBOX/scan/UP2.TXT" |
    SF_PORT=$port TMPDIR=$SANDBOX/free "$SANDBOX/bin/reacher" | grep -v '^memory:')
  expect_text "$out" "$(printf '%s: done\n' udp tcp unix pair write read sibling scan temp)" "unfenced" || return 1
  rm -rf "$SANDBOX/outside/written" "$SANDBOX/free"
  for fence in landlock bwrap; do
    out=$(SF_PORT=$port TMPDIR=$SANDBOX/tmp VELMOR_TEST_CONFINE=${fence#landlock} "$SF_SCAN" \
      --scanner="$SANDBOX/bin/reacher" "$SANDBOX/scan/*.*" 2>"$SANDBOX/err")
    expect_eq "$?" 0 "$fence: status" || return 1
    expect_text "$out" "$(printf '%s: denied\n' udp tcp unix pair write read sibling)
scan: done
temp: done
memory: $((8 << 30))" "$fence" || return 1
    expect_eq "$(cat "$SANDBOX/err")" "" "$fence: messages" || return 1
    expect_eq "$(listing "$SANDBOX/outside")" "$(printf 'SECRET.TXT\nhost.sock\nport')" "$fence: outside" || return 1
    expect_eq "$(listing "$SANDBOX/tmp")" "OTHER.TXT" "$fence: temporary folders left" || return 1
  done
}

# The real clamscan with the test database, fenced by Landlock and by
# bubblewrap: the marker is found in a plain file and in a ZIP (which
# clamscan unpacks in its temporary folder), a clean folder is clean, and
# the folder is gone afterwards. Where neither fence can be had, clamscan
# is not run and the scan fails.
test_real_clamscan_finds_the_marker_in_its_fence() {
  local fence out
  mkdir -p "$SANDBOX/tmp" "$SANDBOX/dirty" "$SANDBOX/clean" "$SANDBOX/stage"
  printf 'Read me\n' >"$SANDBOX/clean/README.TXT"
  cp "$SANDBOX/clean/README.TXT" "$SANDBOX/dirty/"
  printf 'Dear sysop, %s\n' "$MARKER" >"$SANDBOX/dirty/LETTER.TXT"
  printf 'x %s\n' "$MARKER" >"$SANDBOX/stage/EVIL.TXT"
  (cd "$SANDBOX/stage" && zip -q "$SANDBOX/dirty/INNER.ZIP" EVIL.TXT) || return 1
  for fence in landlock bwrap; do
    out=$(TMPDIR=$SANDBOX/tmp VELMOR_TEST_CONFINE=${fence#landlock} "$SF_SCAN" --database="$TEST_DB" --no-summary \
      "$SANDBOX/dirty/*.*" 2>"$SANDBOX/err")
    expect_eq "$?" 1 "$fence: status" || return 1
    expect_text "$out" "$SANDBOX/dirty/INNER.ZIP: Velmor.Test.Marker.UNOFFICIAL FOUND
$SANDBOX/dirty/LETTER.TXT: Velmor.Test.Marker.UNOFFICIAL FOUND
$SANDBOX/dirty/README.TXT: OK" "$fence: findings" || return 1
    expect_text "$(cat "$SANDBOX/err")" "velmor-scan: found Velmor.Test.Marker.UNOFFICIAL in INNER.ZIP, and 1 more" \
      "$fence: reason" || return 1
    TMPDIR=$SANDBOX/tmp VELMOR_TEST_CONFINE=${fence#landlock} "$SF_SCAN" --database="$TEST_DB" --no-summary \
      "$SANDBOX/clean/*.*" >/dev/null
    expect_eq "$?" 0 "$fence: clean status" || return 1
    expect_eq "$(listing "$SANDBOX/tmp")" "" "$fence: temporary folders left" || return 1
  done
  TMPDIR=$SANDBOX/tmp VELMOR_TEST_CONFINE=nothing "$SF_SCAN" --database="$TEST_DB" --no-summary "$SANDBOX/dirty/*.*" \
    >"$SANDBOX/out" 2>"$SANDBOX/err"
  expect_eq "$?" 2 "no fence: status" || return 1
  expect_eq "$(cat "$SANDBOX/out")" "" "no fence: output" || return 1
  expect_eq "$(tail -n 1 "$SANDBOX/err")" "velmor-scan: clamscan could not be run in its fence: cannot confine the tool: this kernel has no Landlock and bubblewrap (/usr/bin/bwrap) is not installed; no tool runs unfenced" \
    "no fence: reason" || return 1
  expect_eq "$(listing "$SANDBOX/tmp")" "" "no fence: temporary folders left"
}

# Through VELMOR: a host without a fence leaves a text upload (which is not
# unpacked) not checked, moved to BADDIR, no verdict left.
test_an_upload_is_not_checked_without_a_fence() {
  real_cfg
  printf 'Dear sysop, nothing bad here\n' >"$SANDBOX/up/LETTER.TXT"
  VELMOR_TEST_CONFINE=nothing run_velmor "$SANDBOX/up/" LETTER .TXT
  expect_summary 0 0 0 2 1 || return 1
  expect_contains "$SANDBOX/velmor.log" "Return from SCAN, ExitLevel (002)" || return 1
  expect_contains "$SANDBOX/stderr" "velmor-scan: clamscan could not be run in its fence: cannot confine the tool" ||
    return 1
  expect_eq "$(listing "$SANDBOX/bad")" LETTER.TXT "bad dir" || return 1
  expect_eq "$(listing "$SANDBOX/up")" "" "upload area" || return 1
  expect_no_file "$SANDBOX/misc/FILE_OK.BBS"
}

# velmor-scan without the unpack helper beside it (or in ../lib/velmor)
# never runs clamscan unfenced: the scan fails and --check says what is
# missing. Installed as in a prefix, bin/../lib/velmor, it is found.
test_without_the_helper_nothing_is_scanned() {
  local out
  mkdir -p "$SANDBOX/alone" "$SANDBOX/dirty" "$SANDBOX/prefix/bin" "$SANDBOX/prefix/lib/velmor"
  printf 'Dear sysop, %s\n' "$MARKER" >"$SANDBOX/dirty/LETTER.TXT"
  cp "$SF_SCAN" "$SANDBOX/alone/velmor-scan"
  out=$("$SANDBOX/alone/velmor-scan" --database="$TEST_DB" --no-summary "$SANDBOX/dirty/*.*" 2>&1)
  expect_eq "$?" 2 "status without the helper" || return 1
  expect_eq "$out" "velmor-scan: velmor-unpack-helper is not installed beside velmor-scan or in ../lib/velmor: clamscan is not run unfenced" \
    "without the helper" || return 1
  out=$("$SANDBOX/alone/velmor-scan" --check --no-clamd --database="$TEST_DB" 2>&1)
  expect_eq "$?" 1 "--check status without the helper" || return 1
  expect_eq "$out" "velmor-scan: velmor-unpack-helper is not installed beside it or in ../lib/velmor (clamscan runs in its fence)" \
    "--check without the helper" || return 1
  cp "$SF_SCAN" "$SANDBOX/prefix/bin/"
  cp "$VELMOR_BIN_DIR/velmor-unpack-helper" "$SANDBOX/prefix/lib/velmor/"
  out=$("$SANDBOX/prefix/bin/velmor-scan" --database="$TEST_DB" --no-summary "$SANDBOX/dirty/*.*" 2>/dev/null)
  expect_eq "$?" 1 "status with the helper in ../lib/velmor" || return 1
  expect_eq "$out" "$SANDBOX/dirty/LETTER.TXT: Velmor.Test.Marker.UNOFFICIAL FOUND" "finding" || return 1
  "$SANDBOX/prefix/bin/velmor-scan" --check --no-clamd --database="$TEST_DB"
  expect_eq "$?" 0 "--check status with the helper"
}
