# velmor-test: one full path in, the verdict as the exit status (0 accepted,
# 1 rejected, 2 not checked), with everything a run of velmor leaves.

VELMOR_TEST="$VELMOR_BIN_DIR/velmor-test"

# run_tester ARG...: velmor-test started in the sandbox; sets STATUS and OUT.
run_tester() {
  OUT=$(cd "$SANDBOX" && "$VELMOR_TEST" "$@" 2>"$SANDBOX/stderr")
  STATUS=$?
}

test_accepted_upload_exits_0_and_stays() {
  write_cfg
  upload PIC.GIF 1995-01-01
  run_tester "$SANDBOX/up/PIC.GIF"
  expect_eq "$STATUS" 0 status || return 1
  [[ $OUT == *"Type Result = 1"*"velmor-test: accepted" ]] || fail "output: $OUT" || return 1
  expect_file "$SANDBOX/up/PIC.GIF" || return 1
  expect_file "$SANDBOX/misc/FILE_OK.BBS" || return 1
  expect_contains "$SANDBOX/velmor.log" "+ scanning $SANDBOX/up/PIC.GIF"
}

test_rejected_uploads_exit_1() {
  write_cfg
  upload BAD.EXE 1995-01-01
  run_tester "$SANDBOX/up/BAD.EXE"
  expect_eq "$STATUS" 1 "status of an unwanted type" || return 1
  [[ $OUT == *"velmor-test: rejected" ]] || fail "output: $OUT" || return 1
  expect_file "$SANDBOX/bad/BAD.EXE" || return 1
  expect_no_file "$SANDBOX/up/BAD.EXE" || return 1
  expect_file "$SANDBOX/misc/FILE_BAD.BBS" || return 1
  # A file the scanner does not pass.
  child scan 'exit 1'
  upload PIC.GIF 1995-01-01
  run_tester "$SANDBOX/up/PIC.GIF"
  expect_eq "$STATUS" 1 "status of a failed scan" || return 1
  expect_file "$SANDBOX/bad/PIC.GIF"
}

test_unconfigured_or_unlogged_runs_exit_2() {
  upload PIC.GIF 1995-01-01
  run_tester "$SANDBOX/up/PIC.GIF"
  expect_eq "$STATUS" 2 "status without VELMOR.CFG" || return 1
  expect_text "$OUT" $'Unable to open Config File\nvelmor-test: not checked' || return 1
  write_cfg "VERSION 2.00"
  run_tester "$SANDBOX/up/PIC.GIF"
  expect_eq "$STATUS" 2 "status with a wrong version" || return 1
  # The log cannot be written: the upload is checked all the same, but the
  # verdict is not to be trusted without it.
  write_cfg
  mkdir "$SANDBOX/velmor.log"
  run_tester "$SANDBOX/up/PIC.GIF"
  expect_eq "$STATUS" 2 "status without a log" || return 1
  expect_file "$SANDBOX/misc/FILE_OK.BBS" || return 1
  # Wrong use.
  run_tester
  expect_eq "$STATUS" 2 "status without a path" || return 1
  run_tester "$SANDBOX/up/PIC.GIF" "$SANDBOX/up/PIC.GIF"
  expect_eq "$STATUS" 2 "status with two paths" || return 1
  run_tester "$SANDBOX/up/"
  expect_eq "$STATUS" 2 "status for a directory" || return 1
  run_tester --config-dir="$SANDBOX/nowhere" "$SANDBOX/up/PIC.GIF"
  expect_eq "$STATUS" 2 "status for a missing configuration directory"
}

# Each case: the upload's path under up/, the status, and where the upload
# must be afterwards (up or bad).
test_paths_are_cut_at_the_last_dot_of_the_name() {
  local cases=(
    "v1.2.3/PIC.GIF|0|up"
    "my files/A PIC.GIF|0|up"
    "archive.tar.gif|0|up"
    "v1.2/README|1|bad"
    "README|1|bad"
  )
  write_cfg
  local c path status where
  for c in "${cases[@]}"; do
    IFS='|' read -r path status where <<<"$c"
    mkdir -p "$SANDBOX/up/$(dirname "$path")"
    printf 'upload\n' >"$SANDBOX/up/$path"
    touch -d "1995-01-01 12:00" "$SANDBOX/up/$path"
    run_tester "$SANDBOX/up/$path"
    expect_eq "$STATUS" "$status" "status for [$path]" || return 1
    expect_contains "$SANDBOX/velmor.log" "+ scanning $SANDBOX/up/$path" || return 1
    if [ "$where" = up ]; then
      expect_file "$SANDBOX/up/$path" || return 1
    else
      expect_file "$SANDBOX/bad/$(basename "$path")" || return 1
      expect_no_file "$SANDBOX/up/$path" || return 1
    fi
  done
  # The last name, without a dot, is shown to the caller as it is.
  grep -aq "README" "$SANDBOX/misc/FILE_BAD.BBS" || fail "no README in the verdict"
}

# The BBS calls it from its own directory with a relative path.
test_config_dir_runs_beside_the_configuration() {
  write_cfg
  upload PIC.GIF 1995-01-01
  OUT=$(cd "$SANDBOX/up" && "$VELMOR_TEST" --config-dir="$SANDBOX" PIC.GIF)
  STATUS=$?
  expect_eq "$STATUS" 0 status || return 1
  expect_contains "$SANDBOX/velmor.log" "+ scanning $SANDBOX/up/PIC.GIF" || return 1
  expect_no_file "$SANDBOX/up/velmor.log"
}

# A hook call whose arguments name nothing (no / after the directory, no dot
# before the extension) checks nothing and moves nothing: the real upload
# stays untouched, and the log and standard error say what looks wrong.
# velmor-test calls such an upload not checked; --check shows the right call.
test_wrong_call_says_no_such_upload() {
  local up=$SANDBOX/up args want
  local cases=(
    "$up/ NODOT ZIP|Not checked, no such upload : $up/NODOTZIP; the call is DIRECTORY NAME .EXT: EXT starts with . (here ZIP)"
    "$up GHOST .ZIP|Not checked, no such upload : ${up}GHOST.ZIP; the call is DIRECTORY NAME .EXT: DIRECTORY ends in / (here $up)"
  )
  write_cfg
  for c in "${cases[@]}"; do
    IFS='|' read -r args want <<<"$c"
    upload NODOT.ZIP 1995-01-01
    upload GHOST.ZIP 1995-01-01
    echo old >"$SANDBOX/misc/FILE_OK.BBS"
    # shellcheck disable=SC2086
    run_velmor $args
    expect_eq "$STATUS" 0 "status of velmor $args" || return 1
    expect_eq "$(cat "$SANDBOX/stderr")" "$want" "standard error" || return 1
    expect_eq "$(masked_log | tail -n 1)" "= DD Mon HH:MM:SS VELMOR $want" "verdict line" || return 1
    expect_eq "$(listing "$up")" $'GHOST.ZIP\nNODOT.ZIP' "upload area" || return 1
    expect_eq "$(listing "$SANDBOX/bad")$(listing "$SANDBOX/misc")" "" "bad and misc dirs" || return 1
    expect_eq "$(call_count unpack)$(call_count scan)" 00 "children run" || return 1
  done
  run_tester "$up/NOSUCH.ZIP"
  expect_eq "$STATUS" 2 "velmor-test status" || return 1
  [[ $OUT == *"velmor-test: not checked" ]] || fail "output: $OUT" || return 1
  expect_eq "$(cat "$SANDBOX/stderr")" "Not checked, no such upload : $up/NOSUCH.ZIP" "velmor-test standard error" || return 1
  run_velmor --check --no-run "--upload-dir=$up"
  expect_eq "$STATUS" 0 "status of --check: $OUT" || return 1
  [[ $OUT == *"VELMOR.CFG: a call for the upload GAME.ZIP there: cd $SANDBOX && velmor $up/ GAME .ZIP (DIRECTORY ends in /, EXT starts with .)"* ]] ||
    fail "--check lacks the call: $OUT"
}

# The scanner down, then up again, then the same call: the upload that went
# to BADDIR unchecked is found there by VELMOR's record, put back where the
# BBS left it and checked again, and accepted in place. With velmor-test and
# with velmor's own call alike.
test_not_checked_upload_is_checked_again_by_the_same_call() {
  local up=$SANDBOX/up
  write_cfg
  upload PIC.GIF 1995-01-01
  upload GAME.ZIP 1995-01-01
  child scan 'echo "velmor-scan: clamd does not answer" >&2; exit 2'
  run_tester "$up/PIC.GIF"
  expect_eq "$STATUS" 2 "status with the scanner down" || return 1
  run_velmor "$up/" GAME .ZIP
  expect_eq "$STATUS" 0 "velmor's status with the scanner down" || return 1
  expect_eq "$(listing "$up")" "" "upload area with the scanner down" || return 1
  expect_eq "$(find "$SANDBOX/bad" -name '.velmor-retry.*' | wc -l)" 2 "records in BADDIR" || return 1
  expect_file "$SANDBOX/bad/PIC.GIF" || return 1
  child scan 'exit 0'
  run_tester "$up/PIC.GIF"
  expect_eq "$STATUS" 0 "status with the scanner up" || return 1
  [[ $OUT == *"put back $SANDBOX/bad/PIC.GIF for another check"*"velmor-test: accepted" ]] || fail "output: $OUT" || return 1
  expect_file "$SANDBOX/misc/FILE_OK.BBS" || return 1
  run_velmor "$up/" GAME .ZIP
  expect_eq "$STATUS" 0 "velmor's status with the scanner up" || return 1
  expect_eq "$(listing "$up")" $'GAME.ZIP\nPIC.GIF' "upload area" || return 1
  expect_eq "$(find "$SANDBOX/bad" -mindepth 1 | wc -l)" 0 "files and records in BADDIR" || return 1
  expect_eq "$(call_count zipcomment)" 1 "comments" || return 1
  expect_eq "$(masked_log | grep -c '^+ DD Mon HH:MM:SS VELMOR Put back from bad dir for another check : ')" 2 \
    "put-back lines" || return 1
  expect_eq "$(masked_log | tail -n 1)" "= DD Mon HH:MM:SS VELMOR Accepted : $up/GAME.ZIP; comment added" "verdict line"
}
