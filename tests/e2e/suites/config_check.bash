# velmor --check, --help and --version: the real binary against real
# directories and programs in the sandbox.

REPO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)

# The sample configuration of the README, pointed at the sandbox: its
# directories there, the helpers it names as scripted children that answer
# --check with success.
readme_sample_cfg() {
  awk '/^## A sample `VELMOR.CFG`/ { found = 1 } found && /^```$/ { if (inside) exit; inside = 1; next } inside' \
    "$REPO_ROOT/README.md" |
    sed -e "s|/srv/bbs/misc|$SANDBOX/misc|" -e "s|/srv/bbs/velmor/test|$SANDBOX/test|" \
      -e "s|/srv/bbs/velmor/bad|$SANDBOX/bad|" -e "s|/srv/bbs/velmor/banner.txt|$SANDBOX/banner.txt|" \
      -e "s|/usr/local/lib/velmor/|$SANDBOX/bin/|" -e "s|/usr/local/bin/velmor-scan|$SANDBOX/bin/velmor-scan|" \
      >"$SANDBOX/VELMOR.CFG"
  grep -q '^VERSION 1.00$' "$SANDBOX/VELMOR.CFG" || fail "no sample configuration found in README.md"
}

test_readme_sample_in_a_working_sandbox_gives_only_the_summary() {
  readme_sample_cfg || return 1
  local p
  for p in velmor-unzip velmor-unarj velmor-unlzh velmor-unzoo velmor-unarc zip-comment velmor-scan; do
    child "$p" 'exit 0'
  done
  echo "banner" >"$SANDBOX/banner.txt"
  run_velmor --check
  expect_eq "$STATUS" 0 status || return 1
  expect_text "$OUT" "VELMOR.CFG: 0 errors, 0 warnings" || return 1
  # Each helper was asked what it misses; the scanner with VIRPARA's words.
  expect_text "$(call_args velmor-unzip | tail -n +2)" "--check" "velmor-unzip's words" || return 1
  expect_text "$(call_args velmor-scan | tail -n +2)" $'--check\n--no-summary\n--infected' "velmor-scan's words" ||
    return 1
  # Nothing of a run happened.
  expect_no_file "$SANDBOX/velmor.log" || return 1
  expect_eq "$(listing "$SANDBOX/misc")$(listing "$SANDBOX/test")$(listing "$SANDBOX/bad")" "" "files left" || return 1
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
    run_velmor --check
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
  OUT=$(cd / && "$VELMOR" --check "$SANDBOX/new.cfg")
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
  ln -s "$REPO_ROOT/src/adapters/zip-comment" "$SANDBOX/bin/zip-comment"
  printf 'banner\n' >"$SANDBOX/banner.txt"
  mkdir "$SANDBOX/nopath"
  OUT=$(cd "$SANDBOX" && PATH=$SANDBOX/nopath "$VELMOR" --check)
  STATUS=$?
  expect_eq "$STATUS" 1 status || return 1
  grep -qxF "VELMOR.CFG:43: error: ZIPPRG: zip-comment: zip is not installed (package zip)" <<<"$OUT" ||
    fail "no zip-comment line in: $OUT" || return 1
  OUT=$(cd "$SANDBOX" && "$VELMOR" --check)
  expect_eq "$?" 0 "status with zip installed: $OUT" || return 1
}
