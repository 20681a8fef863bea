# velmor --check, --help and --version: the real binary against real
# directories and programs in the sandbox.

REPO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)

# shellcheck source=tests/e2e/clamd_lib.bash
source "$REPO_ROOT/tests/e2e/clamd_lib.bash"

# The standard anti-virus test file's middle, apart so that no file here is
# a match: a scripted scanner "finds" a file that holds it.
AV_TEST_MIDDLE="STANDARD-ANTIVIRUS""-TEST-FILE"

# The guide's sample configuration is the packaged example, word for word.
test_guide_sample_is_the_packaged_example() {
  local sample
  sample=$(awk '/^### A sample `VELMOR.CFG`/ { found = 1 } found && /^```$/ { if (inside) exit; inside = 1; next } inside' \
    "$REPO_ROOT/docs/guide.md")
  [ -n "$sample" ] || fail "the guide has no sample configuration" || return 1
  expect_text "$sample" "$(cat "$REPO_ROOT/docs/examples/VELMOR.CFG")" "the guide's sample against docs/examples/VELMOR.CFG"
}

# example_cfg [VIRPARA]: the example configuration in the sandbox, its
# programs in $SANDBOX/bin as recording wrappers around the adapters of the
# source tree and velmor-scan, with the test database unless VIRPARA is given.
example_cfg() {
  local lib p
  lib=$(helpers_dir)
  for p in velmor-unzip velmor-unarj velmor-unlzh velmor-unzoo velmor-unarc zip-comment velmor-scan; do
    child "$p" "exec $lib/$p \"\$@\""
  done
  sed -e "s|/srv/bbs/velmor/|$SANDBOX/|g" -e "s|/srv/bbs/misc|$SANDBOX/misc|g" \
    -e "s|/usr/local/lib/velmor/|$SANDBOX/bin/|g" -e "s|/usr/local/bin/velmor-scan|$SANDBOX/bin/velmor-scan|g" \
    -e "s|^VIRPARA .*|VIRPARA ${1:---database=$REPO_ROOT/tests/fixtures/clamav --no-summary --infected}|" \
    "$REPO_ROOT/docs/examples/VELMOR.CFG" >"$SANDBOX/VELMOR.CFG"
  cp "$REPO_ROOT/docs/examples/banner.txt" "$SANDBOX/banner.txt"
}

# archives_only EXT...: the archive group holds only these, so that only
# their unpackers are tried (those that list with lsar take a second or two).
archives_only() {
  local keep=" $* "
  awk -v keep="$keep" '/^EXTENSIONGROUP A$/ { a = 1 } a && /^END$/ { a = 0 }
    !(a && /^[A-Z0-9]+$/ && index(keep, " " $0 " ") == 0)' "$SANDBOX/VELMOR.CFG" >"$SANDBOX/cfg.new" &&
    mv "$SANDBOX/cfg.new" "$SANDBOX/VELMOR.CFG"
}

# has_line TEXT PATTERN: a line of TEXT matches PATTERN, where "*" is the
# only wildcard.
has_line() {
  local l glob='' rest=$2
  while [[ $rest == *'*'* ]]; do
    glob+=$(printf '%q' "${rest%%\**}")'*'
    rest=${rest#*\*}
  done
  [ -z "$rest" ] || glob+=$(printf '%q' "$rest")
  # shellcheck disable=SC2034 # l is read in the eval
  while IFS= read -r l; do
    eval "[[ \$l == $glob ]]" && return 0
  done <<<"$1"
  return 1
}

# The live calls of a wrapper: those after its --check.
live_calls() { local n=0 f; for f in "$SANDBOX/calls/$1".[0-9]; do [ "$(sed -n 2p "$f")" = --check ] || n=$((n + 1)); done; echo $n; }

test_example_in_a_working_sandbox_tries_every_program() {
  example_cfg
  run_velmor --check
  expect_eq "$STATUS" 0 "status: $OUT" || return 1
  expect_text "$OUT" "VELMOR.CFG: 0 errors, 0 warnings" || return 1
  # Each helper was asked what it misses; the scanner with VIRPARA's words
  # and those of each unpack adapter (ARJ, ZIP, LZH, ZOO, ARC), whose limits
  # the daemon's must allow.
  expect_text "$(call_args velmor-unzip | tail -n +2)" "--check" "velmor-unzip's words" || return 1
  expect_text "$(call_args velmor-scan | tail -n +2)" $'--check\n--database='"$REPO_ROOT"$'/tests/fixtures/clamav\n--no-summary\n--infected'"$(printf '\n--unpack-words=-q%.0s' 1 2 3 4 5)" "velmor-scan's words" ||
    return 1
  # Every unpacker on its sample, in a scratch directory inside TESTDIR,
  # with the words of its setting; the scanner twice; the comment once.
  local p
  for p in velmor-unzip velmor-unarj velmor-unlzh velmor-unzoo velmor-unarc zip-comment; do
    expect_eq "$(live_calls "$p")" 1 "live calls of $p" || return 1
  done
  expect_eq "$(live_calls velmor-scan)" 2 "live calls of velmor-scan" || return 1
  [[ $(cat "$SANDBOX/calls/velmor-unzip.2.cwd") == "$SANDBOX/test/velmor-check."*/velmor-check.* ]] ||
    fail "velmor-unzip ran in $(cat "$SANDBOX/calls/velmor-unzip.2.cwd")" || return 1
  expect_eq "$(sed -n 2p "$SANDBOX/calls/velmor-unzip.2")" -q "velmor-unzip's first word" || return 1
  [[ $(tail -n 1 "$SANDBOX/calls/velmor-scan.2") == "$SANDBOX/test/velmor-check."*"/*.*" ]] ||
    fail "velmor-scan's target: $(tail -n 1 "$SANDBOX/calls/velmor-scan.2")" || return 1
  # Nothing of a run, and nothing of the trial, is left.
  expect_no_file "$SANDBOX/velmor.log" || return 1
  expect_eq "$(listing "$SANDBOX/misc")$(listing "$SANDBOX/test")$(listing "$SANDBOX/bad")" "" "files left" || return 1
  # --no-run starts no program but the helpers' own --check.
  rm -f "$SANDBOX/calls/"*
  run_velmor --check --no-run
  expect_eq "$STATUS" 0 "status of --no-run" || return 1
  expect_eq "$(live_calls velmor-scan)$(live_calls velmor-unzip)$(live_calls zip-comment)" 000 "live calls" || return 1
}

# The set-ups that reject every upload while each program alone looks fine.
# Each case: a line added to the example (or "-"), VIRPARA (or "-"), the
# arguments of --check, what the error says.
test_configurations_that_reject_every_upload_are_errors() {
  start_clamd local || return 1
  local db=--database=$REPO_ROOT/tests/fixtures/clamav
  local cases=(
    "UNZIPPARA -x -o -j|-|--check|VELMOR.CFG:*: error: UNZIPPRG: the unpacker for .ZIP $SANDBOX/bin/velmor-unzip on a sample ZIP archive ended with status 2 and said \"velmor-unzip: unknown word '-x'\": every such upload would be rejected; UNZIPPARA may hold only -q, -v, e, --max-bytes=N and --max-files=N (such as: UNZIPPARA -q)"
    "VIRPRG /usr/bin/clamscan|$db --no-summary|--check|VELMOR.CFG:*: error: VIRPRG: the scanner /usr/bin/clamscan with VIRPARA [$db --no-summary] ended with status 2 over a clean sample and said *: every upload would be rejected; set VIRPRG to velmor-scan (*velmor-scan): a run names the files as DIR/*.*, which clamscan does not expand"
    "-|--clamd --config-file=$CLAMD_CONF --no-summary|--check|VELMOR.CFG:*: error: VIRPRG: the scanner $SANDBOX/bin/velmor-scan with VIRPARA [--clamd --config-file=$CLAMD_CONF --no-summary] ended with status 2 over a clean sample and said *Permission denied*: every upload would be rejected; add --fdpass to VIRPARA: the daemon cannot read TESTDIR itself, --fdpass hands it the open files"
    "-|-|--check --no-run --upload-dir=$SANDBOX/test|VELMOR.CFG:*: error: TESTDIR is the upload directory: a run unpacks and deletes nothing there, and every upload is rejected; give TESTDIR a directory of its own outside the upload directory"
  )
  local c line para args want
  for c in "${cases[@]}"; do
    IFS='|' read -r line para args want <<<"$c"
    [ "$para" != - ] || para=
    example_cfg "$para"
    [ "$line" = - ] || echo "$line" >>"$SANDBOX/VELMOR.CFG"
    archives_only ZIP
    # shellcheck disable=SC2086
    run_velmor $args
    expect_eq "$STATUS" 1 "status for [$line $para]: $OUT" || return 1
    has_line "$OUT" "$want" || fail "for [$line $para] no line [$want] in:"$'\n'"$OUT" || return 1
    expect_eq "$(listing "$SANDBOX/test")" "" "TESTDIR after [$line $para]" || return 1
  done
  # With --fdpass the daemon reads the samples through the open files.
  example_cfg "--clamd --fdpass --config-file=$CLAMD_CONF --no-summary"
  archives_only ZIP
  run_velmor --check
  expect_eq "$STATUS" 0 "status with --fdpass: $OUT" || return 1
}

# The daemon's limits are asked for as large as the unpackers' --max-bytes
# and --max-files make them, not larger: a daemon set to 300M passes with
# UNZIPPARA --max-bytes of 300 MiB and fails with the default 1 GiB. (No
# daemon runs here: its settings are read from its configuration file.)
test_daemon_limits_follow_the_unpackers_limits() {
  local conf=$SANDBOX/clamd.conf
  printf '%s\n' "LocalSocket $SANDBOX/no-clamd.sock" "AlertExceedsMax yes" "AlertEncryptedArchive yes" \
    "MaxFileSize 300M" "MaxScanSize 300M" "MaxFiles 500" "PCREMaxFileSize 300M" "StreamMaxLength 300M" "MaxScanTime 0" \
    >"$conf"
  local para want
  for para in "-q --max-bytes=314572800 --max-files=500|" \
    "-q --max-files=500|MaxFileSize is \"300M\", needs at least 1024M (2047M is ClamAV's ceiling): the unpack adapters let files of up to 1 GiB into TESTDIR" \
    "-q --max-bytes=314572800 --max-files=501|MaxFiles is \"500\", needs at least 501: "; do
    want=${para#*|}
    example_cfg "--clamd --config-file=$conf --no-summary"
    archives_only ZIP
    echo "UNZIPPARA ${para%%|*}" >>"$SANDBOX/VELMOR.CFG"
    run_velmor --check --no-run
    has_line "$OUT" "VELMOR.CFG:*: error: VIRPRG: velmor-scan: clamd does not answer on $SANDBOX/no-clamd.sock*" ||
      fail "no daemon, yet:"$'\n'"$OUT" || return 1
    if [ -z "$want" ]; then
      [[ $OUT != *"$conf: "* ]] || fail "with [${para%%|*}] the limits did not do:"$'\n'"$OUT" || return 1
    else
      has_line "$OUT" "VELMOR.CFG:*: error: VIRPRG: velmor-scan: $conf: $want*" ||
        fail "with [${para%%|*}] no line [$want] in:"$'\n'"$OUT" || return 1
    fi
  done
}

# The upload directory as the next word, or after "=", blanks and all.
test_upload_dir_with_a_blank_as_one_word_or_after_the_equals_sign() {
  example_cfg
  mkdir "$SANDBOX/my test"
  sed -i "s|^TESTDIR .*|TESTDIR $SANDBOX/my test|" "$SANDBOX/VELMOR.CFG"
  local form
  for form in separate joined; do
    if [ $form = separate ]; then
      run_velmor --check --no-run --upload-dir "$SANDBOX/my test"
    else
      run_velmor --check --no-run "--upload-dir=$SANDBOX/my test"
    fi
    expect_eq "$STATUS" 1 "status, $form: $OUT" || return 1
    has_line "$OUT" "VELMOR.CFG:*: error: TESTDIR is the upload directory: *" ||
      fail "$form: no finding about the upload directory in:"$'\n'"$OUT" || return 1
  done
  run_velmor --check --no-run --upload-dir "$SANDBOX/up"
  expect_eq "$STATUS" 0 "status with a clear upload directory: $OUT" || return 1
  # Without its directory the option is wrong use, never a run.
  run_velmor --check --upload-dir
  expect_eq "$STATUS" 2 "status of --upload-dir without a directory" || return 1
  expect_no_file "$SANDBOX/velmor.log" || return 1
}

# Each program is tried on its sample: one that ends well but does not do
# its work is an error, and a child past TIMELIMIT is stopped. Each case:
# the program replaced, its body, a line added, what the error says.
test_each_program_is_tried_on_its_sample() {
  local cases=(
    "velmor-unarj|exit 0|-|VELMOR.CFG:*: error: UNARJPRG: the unpacker for .ARJ $SANDBOX/bin/velmor-unarj on a sample ARJ archive ended with status 0 but did not deliver VELMOR.TXT (86 bytes) into the directory it was started in: a run would check and scan nothing of the archive"
    "velmor-unlzh|sleep 30|TIMELIMIT 2|VELMOR.CFG:*: error: UNLZHPRG: the unpacker for .LZH $SANDBOX/bin/velmor-unlzh on a sample LZH archive was stopped at the time limit of 2 seconds (TIMELIMIT) and said *: every such upload would be rejected; check UNLZHPARA [-q]"
    "velmor-scan|exit 0|-|VELMOR.CFG:*: error: VIRPRG: the scanner $SANDBOX/bin/velmor-scan with VIRPARA [--no-summary --infected] did not find the standard anti-virus test file and said nothing: its virus database is missing or empty; install clamav-freshclam and run freshclam, or name a database with --database=DIR"
    "velmor-scan|echo \"\${!#}: Cannot read\" >&2; exit 2|-|VELMOR.CFG:*: error: VIRPRG: the scanner $SANDBOX/bin/velmor-scan with VIRPARA [--no-summary --infected] ended with status 2 over a clean sample and said \"$SANDBOX/test/velmor-check.*/*.*: Cannot read\": every upload would be rejected"
    "-|-|ZIPCOMM -q|VELMOR.CFG:*: error: ZIPPRG: the comment command [$SANDBOX/bin/zip-comment \"$SANDBOX/test/velmor-check.*/SAMPLE.ZIP\" -q <$SANDBOX/banner.txt] ended with status 2 on a copy of the sample ZIP and said \"zip-comment: unknown word '-q'\": accepted ZIP uploads would get no banner; check ZIPPRG, ZIPCOMM and BANNER"
  )
  local c program body line want
  for c in "${cases[@]}"; do
    IFS='|' read -r program body line want <<<"$c"
    example_cfg "--no-summary --infected"
    # A scanner that finds what holds the test file: no database to load.
    child scan-test "grep -qs $AV_TEST_MIDDLE \"\${!#%/*}\"/* && exit 1; exit 0"
    sed -i "s|^VIRPRG .*|VIRPRG $SANDBOX/bin/velmor-scan|" "$SANDBOX/VELMOR.CFG"
    child velmor-scan "[ \"\$1\" = --check ] && exit 0; exec $SANDBOX/bin/scan-test \"\$@\""
    [ "$program" = - ] || child "$program" "[ \"\$1\" = --check ] && exit 0; $body"
    [ "$line" = - ] || echo "$line" >>"$SANDBOX/VELMOR.CFG"
    # Only the unpacker of the case and the ZIP one are tried; within a
    # short time limit only the LZH one, and no ZIP is commented.
    case $program in
      velmor-unarj) archives_only ZIP ARJ ;;
      velmor-unlzh) archives_only LZH ;;
      *) archives_only ZIP ;;
    esac
    run_velmor --check
    expect_eq "$STATUS" 1 "status for [$program $line]: $OUT" || return 1
    has_line "$OUT" "$want" || fail "for [$program $line] no line [$want] in:"$'\n'"$OUT" || return 1
    grep -q ' errors\?, ' <<<"$(tail -n 1 <<<"$OUT")" || return 1
    expect_eq "$(listing "$SANDBOX/test")" "" "TESTDIR after [$program $line]" || return 1
  done
}

# An unsafe TESTDIR is never tried: nothing is made or run in it.
test_unsafe_testdir_is_not_tried() {
  example_cfg
  echo "TESTDIR $SANDBOX/misc" >>"$SANDBOX/VELMOR.CFG"
  run_velmor --check
  expect_eq "$STATUS" 1 status || return 1
  grep -qF "TESTDIR is the same directory as MISCPATH" <<<"$OUT" || fail "no TESTDIR line: $OUT" || return 1
  expect_eq "$(live_calls velmor-unzip)$(live_calls velmor-scan)" 00 "live calls" || return 1
  expect_eq "$(listing "$SANDBOX/misc")" "" "MISCPATH" || return 1
}

# Messages that say what to change.
test_messages_say_what_to_change() {
  local cases=(
    "s#^TESTDIR #TESDIR #|||VELMOR.CFG: error: TESTDIR is not set, so its default [\\watcom\\src\\velmor\\test] counts: add a line TESTDIR with a directory of its own"
    "s#^BADDIR .*#& #|||VELMOR.CFG:*: error: BADDIR \"$SANDBOX/bad \" (mind the blank at its end) does not exist"
    "s#^MISCPATH .*#& #|||VELMOR.CFG:*: error: MISCPATH \"$SANDBOX/misc /\" (mind the blank at its end) does not exist"
    "s#^VIRPARA .*#VIRPARA --database $REPO_ROOT/tests/fixtures/clamav --infected#|||VELMOR.CFG:*: warning: VIRPARA has [--database $REPO_ROOT/tests/fixtures/clamav]: write --database=$REPO_ROOT/tests/fixtures/clamav (velmor-scan reads an option's value after \"=\")"
    "s#^VIRPARA .*#VIRPARA --database=$SANDBOX/nodb#|mkdir $SANDBOX/nodb||VELMOR.CFG:*: error: VIRPRG: velmor-scan: clamscan has no virus database in $SANDBOX/nodb; install clamav-freshclam and run freshclam once (its service keeps the database current), or name a database in VIRPARA with --database=DIR"
    "s#^TESTDIR .*#TESTDIR $SANDBOX#||--check --no-run|VELMOR.CFG:*: error: TESTDIR is the start directory: a run unpacks and deletes nothing there, and every upload is rejected"
    "||--check --no-run $SANDBOX|$SANDBOX: error: is a directory, not a configuration file: name the file itself, such as $SANDBOX/VELMOR.CFG"
  )
  local c edit setup args want
  for c in "${cases[@]}"; do
    IFS='|' read -r edit setup args want <<<"$c"
    example_cfg
    [ -z "$edit" ] || sed -i "$edit" "$SANDBOX/VELMOR.CFG"
    archives_only ZIP
    [ -z "$setup" ] || $setup
    # shellcheck disable=SC2086
    run_velmor ${args:---check --no-run}
    has_line "$OUT" "$want" || fail "for [$edit$args] no line [$want] in:"$'\n'"$OUT" || return 1
  done
}

# Each case: an extra last line (line 43 of write_cfg's file), what to set
# up first, the line --check must print, and its status.
test_broken_configurations_are_reported_with_their_line() {
  local cases=(
    "TESTDIR $SANDBOX/nowhere||VELMOR.CFG:43: error: TESTDIR $SANDBOX/nowhere does not exist|1"
    "BADDIR $SANDBOX/VELMOR.CFG||VELMOR.CFG:43: error: BADDIR $SANDBOX/VELMOR.CFG is not a directory|1"
    "UNZIPPRG noexec|touch $SANDBOX/bin/noexec|VELMOR.CFG:43: error: UNZIPPRG: unpacker for .ZIP $SANDBOX/bin/noexec is not executable|1"
    "VIRPRG $SANDBOX/bin/none||VELMOR.CFG:43: error: VIRPRG: virus scanner $SANDBOX/bin/none is not found|1"
    "VERSION 1.0||VELMOR.CFG:43: error: VERSION is [1.0], not [1.00]: every run stops with \"Wrong version of CFG-File\"|1"
    "TESTDIR $SANDBOX/misc||VELMOR.CFG:43: error: TESTDIR is the same directory as MISCPATH: a run unpacks and deletes nothing there, and every upload is rejected|1"
    "TESTDIR $SANDBOX/./||VELMOR.CFG:43: error: TESTDIR is the start directory: a run unpacks and deletes nothing there, and every upload is rejected|1"
    "MISCPATH $SANDBOX/bad/||VELMOR.CFG:43: error: MISCPATH is the same directory as BADDIR: a run writes and removes no verdict file there|1"
    "TESTDRI $SANDBOX/test||VELMOR.CFG:43: warning: unknown key TESTDRI is ignored (did you mean TESTDIR?)|0"
    "OLDEST 1.1.95||VELMOR.CFG:43: warning: OLDEST 1.1.95 makes no upload ever too old (read at fixed places as month 0 of year 1900; write DD.MM.YY, such as 01.01.92)|0"
  )
  local c line setup want status
  for c in "${cases[@]}"; do
    IFS='|' read -r line setup want status <<<"$c"
    rm -f "$SANDBOX/bin/noexec"
    write_cfg "$line"
    [ -z "$setup" ] || $setup
    run_velmor --check --no-run
    expect_eq "$STATUS" "$status" "status for [$line]" || return 1
    grep -qxF -- "$want" <<<"$OUT" || fail "for [$line] no line [$want] in:"$'\n'"$OUT" || return 1
  done
}

test_check_names_a_missing_configuration() {
  run_velmor --check
  expect_eq "$STATUS" 1 status || return 1
  expect_text "$OUT" 'VELMOR.CFG: error: cannot be opened: every run stops with "Unable to open Config File"
VELMOR.CFG: 1 error, 0 warnings'
}

# --check FILE reads that file, and judges the log beside it.
test_check_of_another_file_from_elsewhere() {
  write_cfg
  mv "$SANDBOX/VELMOR.CFG" "$SANDBOX/new.cfg"
  OUT=$(cd / && "$VELMOR" --check --no-run "$SANDBOX/new.cfg")
  STATUS=$?
  expect_eq "$STATUS" 0 status || return 1
  # write_cfg's RAR has no unpacker: a warning, not an error.
  expect_text "$OUT" "$SANDBOX/new.cfg:28: warning: .RAR is in the archive group, but no unpacker is configured for it: every such upload is rejected
$SANDBOX/new.cfg: 0 errors, 1 warning" || return 1
  expect_no_file "$SANDBOX/velmor.log"
}

test_help_and_version() {
  run_velmor --version
  expect_eq "$STATUS" 0 status || return 1
  expect_eq "$OUT" "VELMOR 1.00" || return 1
  run_velmor --help
  expect_eq "$STATUS" 0 status || return 1
  [[ $OUT == Usage:* && $OUT == *"man velmor"* && $OUT == *"Exit status"* ]] || fail "help: $OUT" || return 1
  # With more arguments, or any other word starting with --, they are wrong
  # use (status 2, usage on standard error), never a run.
  write_cfg
  local args
  for args in "--help GAME .ZIP" "--check VELMOR.CFG x" "--chek" "--version x"; do
    # shellcheck disable=SC2086
    run_velmor $args
    expect_eq "$STATUS" 2 "status of [$args]" || return 1
    expect_eq "$OUT" "" "standard output of [$args]" || return 1
    grep -q "^Usage: velmor" "$SANDBOX/stderr" || fail "no usage for [$args]" || return 1
  done
  expect_no_file "$SANDBOX/velmor.log" || return 1
  expect_eq "$(listing "$SANDBOX/misc")" "" "verdict files"
}

# The shipped zip-comment answers --check itself: without zip on PATH,
# its line is the finding.
test_zip_comment_without_zip_is_an_error() {
  write_cfg "ZIPPRG zip-comment" "BANNER <$SANDBOX/banner.txt"
  ln -s "$VELMOR_BIN_DIR/zip-comment" "$SANDBOX/bin/zip-comment"
  printf 'banner\n' >"$SANDBOX/banner.txt"
  mkdir "$SANDBOX/nopath"
  OUT=$(cd "$SANDBOX" && PATH=$SANDBOX/nopath "$VELMOR" --check --no-run)
  STATUS=$?
  expect_eq "$STATUS" 1 status || return 1
  grep -qxF "VELMOR.CFG:43: error: ZIPPRG: zip-comment: zip is not installed (package zip)" <<<"$OUT" ||
    fail "no zip-comment line in: $OUT" || return 1
  OUT=$(cd "$SANDBOX" && "$VELMOR" --check --no-run)
  expect_eq "$?" 0 "status with zip installed: $OUT" || return 1
}
