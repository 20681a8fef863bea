# The whole run end to end: the real velmor with the real velmor-cmd and
# scripted child programs.

# An unpacker that "unpacks" the files named in UNPACK_FILES (NAME=DATE ...)
# into the working directory and exits with UNPACK_EXIT.
unpacker() {  # FILES EXIT
  child unpack "
for entry in $1; do
  printf 'x\n' >\"\${entry%%=*}\"
  touch -d \"\${entry#*=} 12:00\" \"\${entry%%=*}\"
done
exit $2"
}

# A scanner that records what it saw in the test directory and exits CODE.
scanner() {  # CODE
  child scan "ls -A \"\$PWD\" | LC_ALL=C sort >\"$SANDBOX/calls/scan.saw\"
exit $1"
}

expect_summary() {  # ARC_DATE ARC_RESULT DATE_RESULT SCAN_RESULT TYPE_RESULT
  local s
  s=$(printf 'ARC Date    = %s\nARC  Result = %s\nDate Result = %s\nScan Result = %s\nType Result = %s' "$@")
  [[ $OUT == *"$s"* ]] || fail "summary lacks: $s"$'\n'"$OUT"
}

test_clean_zip_takes_the_whole_road() {
  write_cfg
  unpacker "README.TXT=1995-01-02 OLD.TXT=1994-03-04" 0
  scanner 0
  child zipcomment 'exit 0'
  upload FILE.ZIP 1995-06-01
  run_velmor "$SANDBOX/up/" FILE .ZIP
  expect_eq "$STATUS" 0 status || return 1
  expect_text "$OUT" "$SANDBOX/bin/
Video/Grphx Files
Sound Files
div. Files
unwanted Files
cfg file read successfully
searching $SANDBOX/up/FILE.ZIP
cleaning up test dir
ARC Date    = 0
ARC  Result = 0
Date Result = 0
Scan Result = 0
Type Result = 1
newest file =      README.TXT date = 02.01.95  size = 2
oldest file =         OLD.TXT date = 04.03.94  size = 2
adding comment..." console || return 1
  expect_text "$(masked_log)" "+ DD Mon HH:MM:SS VELMOR begin, 1.00
+ scanning $SANDBOX/up/FILE.ZIP
: DD Mon HH:MM:SS VELMOR Spawning UNPACK $SANDBOX/bin/unpack e $SANDBOX/up/FILE.ZIP
: DD Mon HH:MM:SS VELMOR Return from UNPACK, ExitLevel (000)
: DD Mon HH:MM:SS VELMOR Spawning SCAN -q $SANDBOX/test/*.*
: DD Mon HH:MM:SS VELMOR Return from SCAN, ExitLevel (000)
= DD Mon HH:MM:SS VELMOR Accepted : $SANDBOX/up/FILE.ZIP; comment added" log || return 1
  # (argv[0] of a script is its path; the name VELMOR passes is checked by
  # the host's own tests with a compiled child)
  expect_text "$(call_args unpack | tail -n +2)" "e
$SANDBOX/up/FILE.ZIP" "unpacker argv" || return 1
  expect_eq "$(cat "$SANDBOX/calls/unpack.1.cwd")" "$SANDBOX/test" "unpacker cwd" || return 1
  expect_text "$(call_args scan | tail -n +2)" "-q
$SANDBOX/test/*.*" "scanner argv" || return 1
  expect_text "$(cat "$SANDBOX/calls/scan.saw")" "OLD.TXT
README.TXT
TEST.DAT" "what the scanner saw" || return 1
  expect_text "$(call_args zipcomment | tail -n +2)" "$SANDBOX/up/FILE.ZIP
-z
banner.txt" "comment argv" || return 1
  expect_file "$SANDBOX/up/FILE.ZIP" || return 1
  expect_eq "$(listing "$SANDBOX/test")" "" "test dir" || return 1
  expect_file "$SANDBOX/misc/FILE_OK.BBS" || return 1
  expect_no_file "$SANDBOX/misc/FILE_BAD.BBS" || return 1
  # The verdict names the upload with its date, and the newest and oldest file.
  local verdict
  verdict=$(LC_ALL=C tr -d '\000-\037\200-\377' <"$SANDBOX/misc/FILE_OK.BBS")
  [[ $verdict == *"FILE.ZIP"*"01.06.95"* ]] || fail "verdict lacks the upload line" || return 1
  [[ $verdict == *"README.TXT     02.01.95         2 "* ]] || fail "verdict lacks the newest file" || return 1
  [[ $verdict == *"OLD.TXT        04.03.94         2 "* ]] || fail "verdict lacks the oldest file" || return 1
  [[ $verdict == *"Full credit given for your upload"* ]] || fail "verdict lacks the thanks"
}

test_clean_arj_gets_no_comment() {
  write_cfg
  upload GAME.ARJ 1995-06-01
  run_velmor "$SANDBOX/up/" GAME .ARJ
  expect_summary 0 0 0 0 1 || return 1
  [[ $OUT != *"adding comment"* ]] || fail "comment for an ARJ" || return 1
  expect_eq "$(call_count zipcomment)" 0 || return 1
  expect_file "$SANDBOX/misc/FILE_OK.BBS"
}

test_unwanted_extension_is_moved_untouched() {
  write_cfg
  upload PROG.EXE 1995-06-01
  run_velmor "$SANDBOX/up/" PROG .EXE
  expect_summary 0 0 0 0 -1 || return 1
  expect_eq "$(call_count unpack)$(call_count scan)" 00 "children run" || return 1
  expect_eq "$(listing "$SANDBOX/up")" "" "upload area" || return 1
  expect_eq "$(listing "$SANDBOX/bad")" PROG.EXE "bad dir" || return 1
  expect_text "$(masked_log | tail -n 4)" "attrib \"$SANDBOX/up/PROG.EXE\" -r -s -h
copy \"$SANDBOX/up/PROG.EXE\" $SANDBOX/bad
del \"$SANDBOX/up/PROG.EXE\"
= DD Mon HH:MM:SS VELMOR Rejected, unwanted : $SANDBOX/up/PROG.EXE, moved to $SANDBOX/bad/PROG.EXE; .EXE is in the unwanted group" \
    "echoed commands and verdict" || return 1
  expect_file "$SANDBOX/misc/FILE_BAD.BBS" || return 1
  expect_no_file "$SANDBOX/misc/FILE_OK.BBS"
}

test_archive_too_old_by_its_own_date() {
  write_cfg
  upload OLD.ZIP 1991-12-31
  run_velmor "$SANDBOX/up/" OLD .ZIP
  expect_summary 1 0 0 0 1 || return 1
  [[ $OUT == *"zu alt :-))) $SANDBOX/misc/FILE_BAD.BBS"* ]] || fail "no too-old line" || return 1
  expect_eq "$(call_count unpack)" 0 || return 1
  expect_eq "$(listing "$SANDBOX/bad")" OLD.ZIP || return 1
  expect_eq "$(masked_log | grep -c '^copy ')" 1 "moved once" || return 1
  expect_contains "$SANDBOX/velmor.log" "Archive too old : OLD.ZIP 31.12.91, skipping rest"
}

test_failing_unpacker_without_and_with_files() {
  write_cfg
  unpacker "" 2
  upload A.ZIP 1995-06-01
  run_velmor "$SANDBOX/up/" A .ZIP
  expect_summary 0 1 0 0 1 || return 1
  [[ $OUT != *"cleaning up test dir"* ]] || fail "cleaned an empty test dir" || return 1
  expect_eq "$(listing "$SANDBOX/bad")" A.ZIP || return 1

  unpacker "PART.TXT=1995-01-01" 2
  upload B.ZIP 1995-06-01
  run_velmor "$SANDBOX/up/" B .ZIP
  [[ $OUT == *"cleaning up test dir"* ]] || fail "left files not cleaned" || return 1
  expect_eq "$(listing "$SANDBOX/test")" "" "test dir" || return 1
  expect_eq "$(listing "$SANDBOX/bad")" "A.ZIP
B.ZIP"
}

test_old_file_inside_empties_test_dir_before_the_move() {
  write_cfg
  unpacker "ANCIENT.TXT=1990-02-03 NEW.TXT=1995-01-01" 0
  upload A.ZIP 1995-06-01
  run_velmor "$SANDBOX/up/" A .ZIP
  expect_summary 0 0 1 0 1 || return 1
  expect_eq "$(call_count scan)" 0 "scans" || return 1
  local clean move
  clean=$(printf '%s\n' "$OUT" | grep -n 'cleaning up' | cut -d: -f1)
  [ -n "$clean" ] || fail "no cleaning" || return 1
  expect_eq "$(listing "$SANDBOX/test")" "" || return 1
  expect_eq "$(listing "$SANDBOX/bad")" A.ZIP || return 1
  expect_contains "$SANDBOX/velmor.log" "Archive contains old file : ANCIENT.TXT 03.02.90" || return 1
  move=$(masked_log | tail -n 4 | head -n 1)
  expect_eq "$move" "attrib \"$SANDBOX/up/A.ZIP\" -r -s -h"
}

test_non_archive_is_copied_and_scanned() {
  write_cfg
  scanner 0
  upload PIC.GIF 1995-06-01
  run_velmor "$SANDBOX/up/" PIC .GIF
  expect_summary 0 0 0 0 1 || return 1
  expect_text "$(cat "$SANDBOX/calls/scan.saw")" "PIC.GIF
TEST.DAT" "what the scanner saw" || return 1
  expect_eq "$(listing "$SANDBOX/test")" "" "test dir" || return 1
  expect_file "$SANDBOX/up/PIC.GIF" || return 1
  [[ $OUT == *"newest file =                 date = 00.00.00  size = 0"* ]] || fail "newest line" || return 1
  expect_file "$SANDBOX/misc/FILE_OK.BBS"
}

# A scanner that found something (1) or could not run (3): the upload is
# moved, and the caller is told which of the two it was.
test_scanner_alarm_moves_the_upload_and_tells_the_caller() {
  local code tail
  for code in 1 3; do
    rm -rf "$SANDBOX"/{up,bad,misc}/*
    write_cfg
    scanner "$code"
    upload VIRUS.ZIP 1995-06-01
    echo old >"$SANDBOX/misc/FILE_OK.BBS"
    echo old >"$SANDBOX/misc/FILE_BAD.BBS"
    run_velmor "$SANDBOX/up/" VIRUS .ZIP
    expect_eq "$STATUS" 0 status || return 1
    expect_summary 0 0 0 "$code" 1 || return 1
    [[ $OUT != *"adding comment"* ]] || fail "comment on an infected upload" || return 1
    expect_eq "$(listing "$SANDBOX/up")" "" "upload area" || return 1
    expect_eq "$(listing "$SANDBOX/bad")" VIRUS.ZIP "bad dir" || return 1
    expect_no_file "$SANDBOX/misc/FILE_OK.BBS" || return 1
    expect_file "$SANDBOX/misc/FILE_BAD.BBS" || return 1
    tail="a virus was found; the upload was removed for the sysop"
    [ "$code" = 1 ] || tail="could not be checked now; the sysop will check it"
    [[ $(LC_ALL=C tr -d '\000-\037\200-\377' <"$SANDBOX/misc/FILE_BAD.BBS") == *"VIRUS.ZIP"*", but "*"$tail"* ]] ||
      fail "status $code: verdict lacks: $tail" || return 1
  done
}

test_upload_that_cannot_be_copied_into_testdir() {
  write_cfg
  scanner 0
  upload PIC.GIF 1995-06-01
  chmod 0555 "$SANDBOX/test"
  # Root ignores permissions: make the copy fail by a name the test dir
  # already holds as a directory.
  chmod 0755 "$SANDBOX/test"
  mkdir "$SANDBOX/test/PIC.GIF"
  run_velmor "$SANDBOX/up/" PIC .GIF
  rmdir "$SANDBOX/test/PIC.GIF"
  expect_summary 0 1 0 0 1 || return 1
  expect_eq "$(call_count scan)" 0 "scans" || return 1
  expect_eq "$(listing "$SANDBOX/bad")" PIC.GIF "bad dir" || return 1
  expect_file "$SANDBOX/misc/FILE_BAD.BBS"
}

test_unopenable_log_still_checks_and_reports() {
  write_cfg
  mkdir "$SANDBOX/velmor.log"
  upload PIC.GIF 1995-06-01
  run_velmor "$SANDBOX/up/" PIC .GIF
  expect_eq "$STATUS" 255 status || return 1
  [[ $OUT == *$'\n\ncannot open LOG File velmor.log\n'* ]] || fail "no log message" || return 1
  expect_file "$SANDBOX/misc/FILE_OK.BBS"
}

test_name_with_blanks_and_quotes() {
  write_cfg
  scanner 0
  child zipcomment 'exit 0'
  upload 'my "best" file.zip' 1995-06-01
  run_velmor "$SANDBOX/up/" 'my "best" file' .zip
  expect_summary 0 0 0 0 1 || return 1
  expect_text "$(call_args unpack | tail -n 1)" "$SANDBOX/up/my \"best\" file.zip" "unpacker's upload" || return 1
  expect_text "$(call_args zipcomment | sed -n 2p)" "$SANDBOX/up/my \"best\" file.zip" "comment's upload" || return 1
  expect_contains "$SANDBOX/velmor.log" "+ scanning $SANDBOX/up/my \"best\" file.zip" || return 1
  expect_eq "$(listing "$SANDBOX/up")" 'my "best" file.zip'
}

test_missing_arguments_and_configuration() {
  run_velmor a b
  expect_eq "$STATUS" 1 || return 1
  expect_eq "$OUT" "Unable to open Config File" || return 1
  write_cfg
  run_velmor "$SANDBOX/up/" FILE
  expect_eq "$STATUS" 255 || return 1
  [[ $OUT == *"filename missing..." ]] || fail "no message" || return 1
  expect_no_file "$SANDBOX/velmor.log" || return 1
  echo "VERSION 1.0" >"$SANDBOX/VELMOR.CFG"
  run_velmor "$SANDBOX/up/" FILE .ZIP
  expect_eq "$STATUS" 7 || return 1
  expect_eq "$OUT" "Wrong version of CFG-File"
}
