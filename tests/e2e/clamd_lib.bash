# A clamd of a test's own, for the suites that need one (sourced): started
# with the test database and docs/examples/clamd-velmor.conf, as user clamav,
# stopped whatever happens.

# shellcheck disable=SC2034 # the suites that source this use them
CLAMD_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
CLAMD_SCAN=$VELMOR_BIN_DIR/velmor-scan
CLAMD_TEST_DB=$CLAMD_ROOT/tests/fixtures/clamav
# The scanner's test marker, taken apart so that this file is no match itself.
CLAMD_MARKER="VELMOR-TEST-MARKER-""NOT-A-VIRUS"
# No daemon of a test outlives this many seconds, even if the test is killed.
CLAMD_LIFETIME=120

CLAMD_DIR=
CLAMD_GUARD=
CLAMD_CONF=

stop_clamd() {
  if [ -n "$CLAMD_GUARD" ]; then
    kill "$CLAMD_GUARD" 2>/dev/null
    wait "$CLAMD_GUARD" 2>/dev/null
    CLAMD_GUARD=
  fi
  [ -z "$CLAMD_DIR" ] || rm -rf -- "$CLAMD_DIR"
  CLAMD_DIR=
}

# clamd_pid: the daemon's own process id (its guard's child).
clamd_pid() { pgrep -P "$CLAMD_GUARD" -x clamd; }

# start_clamd local|tcp [CONF_LINE...]: starts a daemon listening on a socket
# in its directory, or on a free TCP port of 127.0.0.1; sets CLAMD_CONF and
# waits until it answers.
start_clamd() {
  local kind=$1 i
  shift
  CLAMD_DIR=$(mktemp -d "${TMPDIR:-/tmp}/velmor-clamd.XXXXXX") || return 1
  trap stop_clamd EXIT
  trap 'stop_clamd; exit 143' TERM INT HUP
  chmod 755 "$CLAMD_DIR"
  mkdir "$CLAMD_DIR/db" "$CLAMD_DIR/run"
  cp "$CLAMD_TEST_DB"/*.ndb "$CLAMD_DIR/db/"
  # CLAMD_WITHOUT_TESTFILE=1: a database that misses the anti-virus test file.
  [ "${CLAMD_WITHOUT_TESTFILE:-0}" = 0 ] || sed -i '/AntivirusTestFile/d' "$CLAMD_DIR/db/"*.ndb
  chown clamav "$CLAMD_DIR/run"
  CLAMD_CONF=$CLAMD_DIR/clamd.conf
  {
    if [ "$kind" = tcp ]; then
      echo "TCPSocket $(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
      echo "TCPAddr 127.0.0.1"
    else
      echo "LocalSocket $CLAMD_DIR/run/clamd.sock"
    fi
    echo "DatabaseDirectory $CLAMD_DIR/db"
    echo "TemporaryDirectory $CLAMD_DIR/run"
    echo "Foreground yes"
    echo "LogSyslog no"
    echo "User clamav"
    # The first value of a key counts: the test's own lines come first.
    for line in "$@"; do echo "$line"; done
    grep -v '^#' "$CLAMD_ROOT/docs/examples/clamd-velmor.conf"
  } >"$CLAMD_CONF"
  timeout -k 5 "$CLAMD_LIFETIME" clamd --config-file="$CLAMD_CONF" >"$CLAMD_DIR/clamd.out" 2>&1 &
  CLAMD_GUARD=$!
  for i in $(seq 200); do
    clamdscan --config-file="$CLAMD_CONF" --ping 1 >/dev/null 2>&1 && return 0
    kill -0 "$CLAMD_GUARD" 2>/dev/null || break
    sleep 0.05
  done
  fail "clamd did not start: $(cat "$CLAMD_DIR/clamd.out")"
}

