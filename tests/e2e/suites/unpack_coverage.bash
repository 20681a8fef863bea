# Every byte of member data that an extractor of the format could produce
# reaches the scan, or the upload is refused: hand-made archives that hide
# the scanner's test marker where VELMOR's own tools would not look (local
# ZIP entries the directory does not list, links and folders holding data,
# deleted ZOO members and older generations, a MacBinary resource fork,
# ARC and ZOO archives inside others, and XAR archives, which VELMOR does
# not read), each through a whole VELMOR run with
# the real tools and ClamAV with the test database. The marker is found or
# the upload refused; TESTDIR is empty afterwards.

# The helpers of the real tools' suite: real_cfg, run_velmor, expect_summary...
# shellcheck source=real_tools.bash
source "$(dirname "${BASH_SOURCE[0]}")/real_tools.bash"
unset -f $(declare -F | awk '$3 ~ /^test_/ {print $3}')

COVERAGE_CASES=$REAL_ROOT/tests/e2e/coverage_cases.py

# CASE:EXPECTATION. scan: accepted by the unpacker, the marker found by the
# scanner; refused: the unpacker refuses the archive; either: one of the two
# (a decoy's path that normalises onto a live member's may be refused by the
# judging of names before any tool runs, or delivered under a name of its
# own).
COVERAGE_TABLE="
zip-unlisted-before:refused
zip-unlisted-between:refused
zip-unlisted-after:refused
zip-joined:refused
zip-overlap:refused
zip-after-end:refused
zip-link-data:scan
zip-folder-data:scan
zoo-deleted:scan
zoo-generations:scan
zoo-decoy:either
zoo-decoy-folder:either
lzh-macbinary:scan
zip-holding-arc:scan
zip-holding-zip-holding-arc:scan
lzh-holding-zoo:scan
zip-holding-gz-holding-arc:scan
zip-holding-xar:refused
"

check_coverage_case() {  # CASE EXPECTATION
  local x=${1%%-*}
  x=${x^^}
  real_cfg
  printf 'Dear sysop, %s\n' "$MARKER" >"$SANDBOX/payload"
  "$PYTHON" -S "$COVERAGE_CASES" "$1" "$SANDBOX/up/HIDE.$x" "$SANDBOX/payload" || fail "cannot build $1" || return 1
  run_velmor "$SANDBOX/up/" HIDE ".$x"
  local expectation=$2
  if [ "$expectation" = either ]; then
    expectation=refused
    [[ $OUT != *"Velmor.Test.Marker.UNOFFICIAL FOUND"* ]] || expectation=scan
  fi
  case $expectation in
    scan)
      expect_summary 0 0 0 1 1 || return 1
      [[ $OUT == *"Velmor.Test.Marker.UNOFFICIAL FOUND"* ]] || fail "no finding: $OUT" || return 1
      ;;
    refused)
      expect_summary 0 1 0 0 1 || return 1
      expect_contains "$SANDBOX/velmor.log" "Return from UNPACK, ExitLevel (001)" || return 1
      ;;
  esac
  expect_no_file "$SANDBOX/misc/FILE_OK.BBS" || return 1
  expect_eq "$(listing "$SANDBOX/bad")" "HIDE.$x" "bad dir" || return 1
  expect_test_dir_empty
}

for row in $COVERAGE_TABLE; do
  eval "test_hidden_bytes_reach_the_scan_or_are_refused_${row%%:*}() { check_coverage_case ${row%%:*} ${row#*:}; }"
done

# arj's own archive of a file and a UNIX hard link to it (lsar misreads the
# link's extended header): accepted, the file delivered, no link created.
test_arj_archive_holding_a_link_is_accepted() {
  real_cfg
  stage README.TXT 1995-01-02
  ln "$SANDBOX/stage/README.TXT" "$SANDBOX/stage/LINKED.TXT"
  (cd "$SANDBOX/stage" && arj a -y -m0 "$SANDBOX/up/LINKS.ARJ" README.TXT LINKED.TXT </dev/null >/dev/null)
  run_velmor "$SANDBOX/up/" LINKS .ARJ
  expect_summary 0 0 0 0 1 || return 1
  expect_contains "$SANDBOX/misc/FILE_OK.BBS" "README.TXT     02.01.95" || return 1
  expect_eq "$(listing "$SANDBOX/up")" "LINKS.ARJ" "upload area" || return 1
  expect_test_dir_empty
}

# A second archive holding the marker after the first one's end mark (ARJ,
# ARC, LZH, ZOO): arj, lhasa, nomarch, unar, 7z and bsdtar all stop at the
# end mark and none extracts the trailing member. Its bytes are the upload's
# all the same: the upload is scanned whole, so the marker is found and the
# upload rejected; the trailing member never reaches TESTDIR as a member.
check_joined_tail_is_scanned() {  # FORMAT
  local x=${1^^}
  real_cfg
  printf 'Dear sysop, %s\n' "$MARKER" >"$SANDBOX/payload"
  if [ "$1" = arj ]; then
    mkdir -p "$SANDBOX/stage/1" "$SANDBOX/stage/2"
    printf 'harmless text\n' >"$SANDBOX/stage/1/README.TXT"
    cp "$SANDBOX/payload" "$SANDBOX/stage/2/EVIL.COM"
    touch -d "1995-01-02 12:00" "$SANDBOX/stage/1/README.TXT" "$SANDBOX/stage/2/EVIL.COM"
    (cd "$SANDBOX/stage/1" && arj a -y -m0 ../1.arj README.TXT </dev/null >/dev/null)
    (cd "$SANDBOX/stage/2" && arj a -y -m0 ../2.arj EVIL.COM </dev/null >/dev/null)
    cat "$SANDBOX/stage/1.arj" "$SANDBOX/stage/2.arj" >"$SANDBOX/up/JOINED.ARJ"
  else
    "$PYTHON" -S "$COVERAGE_CASES" "$1-joined" "$SANDBOX/up/JOINED.$x" "$SANDBOX/payload" || fail "cannot build" || return 1
  fi
  run_velmor "$SANDBOX/up/" JOINED ".$x"
  expect_summary 0 0 0 1 1 || return 1
  [[ $OUT == *"~velmor-layer.upload.JOINED.$x: Velmor.Test.Marker.UNOFFICIAL FOUND"* ]] ||
    fail "the upload whole was not scanned: $OUT" || return 1
  [[ $OUT != *"EVIL.COM: Velmor"* ]] || fail "the trailing member was delivered: $OUT" || return 1
  expect_no_file "$SANDBOX/misc/FILE_OK.BBS" || return 1
  expect_eq "$(listing "$SANDBOX/bad")" "JOINED.$x" "bad dir" || return 1
  expect_test_dir_empty
}

for f in arj arc lzh zoo; do
  eval "test_a_second_archive_after_the_end_mark_is_scanned_$f() { check_joined_tail_is_scanned $f; }"
done
