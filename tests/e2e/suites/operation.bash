# Day-to-day operation: the verdict line that ends every run's log entry,
# the children's reasons, a scanner that cannot run, BADDIR that never
# overwrites, two-digit years, command-line edges, the comment's date.

REPO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
VELMOR_TEST="$VELMOR_BIN_DIR/velmor-test"

# The verdict line of the log, time stamp masked.
verdict_line() { masked_log | grep '^= ' | tail -n 1; }

# Each way a run ends gives one verdict line, the last of its entry, with
# the child's last line on standard error as its reason; everything the
# child wrote still reaches standard error unchanged.
test_verdict_lines_name_what_happened_and_why() {
  write_cfg "EXTENSIONGROUP U" "BAT" "END"
  local up="$SANDBOX/up" bad="$SANDBOX/bad"
  local cases=(
    # upload | date | unpacker body | scanner body | expected verdict line
    "OK.ZIP|1995-06-01|exit 0|exit 0|Accepted : $up/OK.ZIP; comment added"
    "OLD.GIF|1991-06-01|exit 0|exit 0|Rejected, too old : $up/OLD.GIF, moved to $bad/OLD.GIF; dated 01.06.91, OLDEST 01.01.92"
    "ODD.QQQ|1995-06-01|exit 0|exit 0|Rejected, unknown type : $up/ODD.QQQ, moved to $bad/ODD.QQQ; .QQQ is in no extension group"
    "EVIL.BAT|1995-06-01|exit 0|exit 0|Rejected, unwanted : $up/EVIL.BAT, moved to $bad/EVIL.BAT; .BAT is in the unwanted group"
    "CUT.ZIP|1995-06-01|printf 'unzip said this\\nvelmor-unzip: not a complete ZIP archive: no end record (cut short?)\\n' >&2; exit 1|exit 0|Rejected, unpack failed : $up/CUT.ZIP, moved to $bad/CUT.ZIP; velmor-unzip: not a complete ZIP archive: no end record (cut short?)"
    "QUIET.ZIP|1995-06-01|exit 3|exit 0|Rejected, unpack failed : $up/QUIET.ZIP, moved to $bad/QUIET.ZIP; ExitLevel (003)"
    "VIR.GIF|1995-06-01|exit 0|printf 'scanned\\nvelmor-scan: VIR.GIF: Velmor.Test.Marker\\tFOUND\\n\\n' >&2; exit 1|Rejected, found by the scanner : $up/VIR.GIF, moved to $bad/VIR.GIF; velmor-scan: VIR.GIF: Velmor.Test.Marker?FOUND"
    "DOWN.GIF|1995-06-01|exit 0|printf 'velmor-scan: clamd does not answer' >&2; exit 2|Not checked, scanner could not run : $up/DOWN.GIF, moved to $bad/DOWN.GIF; velmor-scan: clamd does not answer"
    "KILLED.GIF|1995-06-01|exit 0|kill -KILL \$\$|Not checked, scanner could not run : $up/KILLED.GIF, moved to $bad/KILLED.GIF; ExitLevel (137)"
  )
  local c name date unpack scan expected
  for c in "${cases[@]}"; do
    IFS='|' read -r name date unpack scan expected <<<"$c"
    child unpack "$unpack"
    child scan "$scan"
    upload "$name" "$date"
    rm -f "$SANDBOX/velmor.log"
    run_velmor "$up/" "${name%.*}" ".${name##*.}"
    expect_eq "$STATUS" 0 "status for $name" || return 1
    expect_eq "$(masked_log | tail -n 1)" "= DD Mon HH:MM:SS VELMOR $expected" "last log line for $name" || return 1
    expect_eq "$(masked_log | grep -c '^= ')" 1 "verdict lines for $name" || return 1
  done
  # The children's own words reached standard error unchanged.
  child unpack "printf 'first\\n\\001second\\n' >&2; exit 1"
  upload TWO.ZIP 1995-06-01
  run_velmor "$up/" TWO .ZIP
  expect_eq "$(cat "$SANDBOX/stderr")" $'first\n\001second' "stderr passed on" || return 1
  expect_eq "$(verdict_line)" "= DD Mon HH:MM:SS VELMOR Rejected, unpack failed : $up/TWO.ZIP, moved to $bad/TWO.ZIP; ?second"
}

# A scanner that cannot be started, or is stopped by the time limit, could
# not run: not a finding. The real unpacker's reason reaches the log.
test_scanner_that_cannot_run_is_not_a_finding() {
  write_cfg "VIRPRG $SANDBOX/bin/no-such-scanner"
  upload PIC.GIF 1995-06-01
  run_velmor "$SANDBOX/up/" PIC .GIF
  expect_eq "$(verdict_line)" "= DD Mon HH:MM:SS VELMOR Not checked, scanner could not run : $SANDBOX/up/PIC.GIF, moved to $SANDBOX/bad/PIC.GIF; the program could not be started" || return 1
  write_cfg "TIMELIMIT 1"
  child scan 'sleep 30'
  upload SLOW.GIF 1995-06-01
  run_velmor "$SANDBOX/up/" SLOW .GIF
  expect_eq "$(verdict_line)" "= DD Mon HH:MM:SS VELMOR Not checked, scanner could not run : $SANDBOX/up/SLOW.GIF, moved to $SANDBOX/bad/SLOW.GIF; stopped by the time limit after 1 s" || return 1
  # The shipped ZIP adapter's own reason for a file that is no ZIP.
  write_cfg "ARCHIVERPATH $(helpers_dir)" "UNZIPPRG velmor-unzip" "UNZIPPARA -q"
  printf 'no zip at all' >"$SANDBOX/up/FAKE.ZIP"
  run_velmor "$SANDBOX/up/" FAKE .ZIP
  local line
  line=$(verdict_line)
  [[ $line == "= DD Mon HH:MM:SS VELMOR Rejected, unpack failed : $SANDBOX/up/FAKE.ZIP, moved to $SANDBOX/bad/FAKE.ZIP; velmor-unzip: "* ]] ||
    fail "verdict line: $line" || return 1
  expect_eq "$(tail -n 1 "$SANDBOX/stderr")" "${line#*; }" "the adapter's last line"
}

# velmor-test answers 2 (not checked) for a scanner that could not run, 1
# for one that found something; the upload is in BADDIR either way.
test_velmor_test_tells_a_failed_scanner_from_a_finding() {
  write_cfg
  local code expected
  for code in 1 2 127; do
    child scan "exit $code"
    upload "S$code.GIF" 1995-06-01
    OUT=$(cd / && "$VELMOR_TEST" --config-dir "$SANDBOX" "$SANDBOX/up/S$code.GIF" 2>/dev/null)
    STATUS=$?
    [ "$code" = 1 ] && expected=1 || expected=2
    expect_eq "$STATUS" "$expected" "velmor-test status for scanner status $code" || return 1
    [ "$code" = 1 ] && expected=rejected || expected="not checked"
    expect_eq "${OUT##*$'\n'}" "velmor-test: $expected" "last output line for $code" || return 1
    expect_file "$SANDBOX/bad/S$code.GIF" || return 1
  done
  # --config-dir DIR as two words works from anywhere, as --config-dir=DIR does.
  child scan 'exit 0'
  upload PIC.GIF 1995-06-01
  OUT=$(cd / && "$VELMOR_TEST" --config-dir "$SANDBOX" "$SANDBOX/up/PIC.GIF" 2>/dev/null)
  expect_eq "$?" 0 "status with --config-dir DIR" || return 1
  expect_contains "$SANDBOX/velmor.log" "= " || return 1
  OUT=$(cd / && "$VELMOR_TEST" "$SANDBOX/up/PIC.GIF" --config-dir 2>/dev/null)
  expect_eq "$?" 2 "status with --config-dir and no DIR"
}

# A second EVIL.BAT never replaces the first: the first free name of the
# same extension, named by the copy line and the verdict line.
test_baddir_never_overwrites() {
  write_cfg "EXTENSIONGROUP U" "BAT" "NOEXT" "END"
  local n
  for n in 0 1 2; do
    printf 'evil %s\n' "$n" >"$SANDBOX/up/EVIL.BAT"
    run_velmor "$SANDBOX/up/" EVIL .BAT
  done
  expect_eq "$(listing "$SANDBOX/bad")" $'EVIL.BAT\nEVIL~1.BAT\nEVIL~2.BAT' "bad dir" || return 1
  expect_eq "$(cat "$SANDBOX/bad/EVIL.BAT" "$SANDBOX/bad/EVIL~1.BAT" "$SANDBOX/bad/EVIL~2.BAT")" \
    $'evil 0\nevil 1\nevil 2' "contents" || return 1
  expect_text "$(masked_log | grep -E '^(copy|del|=) ' | tail -n 3)" "copy \"$SANDBOX/up/EVIL.BAT\" \"$SANDBOX/bad/EVIL~2.BAT\"
del \"$SANDBOX/up/EVIL.BAT\"
= DD Mon HH:MM:SS VELMOR Rejected, unwanted : $SANDBOX/up/EVIL.BAT, moved to $SANDBOX/bad/EVIL~2.BAT; .BAT is in the unwanted group" \
    "copy, del and verdict lines" || return 1
  # A name without an extension gets the number at its end; a link of the
  # name in BADDIR is a taken name, never followed.
  ln -s /nonexistent "$SANDBOX/bad/X"
  printf 'x\n' >"$SANDBOX/up/X"
  run_velmor "$SANDBOX/up/" X ""
  expect_eq "$(cat "$SANDBOX/bad/X~1")" x "no extension" || return 1
  [ -L "$SANDBOX/bad/X" ] || fail "the link was replaced"
}

# Runs at the same moment never choose the same name in BADDIR.
test_concurrent_rejects_keep_every_copy() {
  write_cfg "EXTENSIONGROUP U" "BAT" "END"
  local i pids=()
  for i in 1 2 3 4 5 6; do
    mkdir "$SANDBOX/up/$i"
    printf 'copy %s\n' "$i" >"$SANDBOX/up/$i/EVIL.BAT"
  done
  for i in 1 2 3 4 5 6; do
    (cd "$SANDBOX" && "$VELMOR" "$SANDBOX/up/$i/" EVIL .BAT >/dev/null 2>&1) &
    pids+=($!)
  done
  wait "${pids[@]}"
  expect_eq "$(listing "$SANDBOX/bad" | wc -l)" 6 "copies in BADDIR" || return 1
  expect_eq "$(cat "$SANDBOX/bad"/* | LC_ALL=C sort)" "$(printf 'copy %s\n' 1 2 3 4 5 6)" "every upload kept" || return 1
  expect_eq "$(masked_log | grep -c '^= .*Rejected, unwanted')" 6 "verdict lines"
}

# This century's dates print with two digits and keep the box's width;
# OLDEST with four digits compares full years.
test_two_digit_years_and_four_digit_oldest() {
  write_cfg "OLDEST 01.06.2005"
  child unpack 'echo x >NEW.TXT; touch -d "2013-02-22 12:00" NEW.TXT; echo y >MID.TXT; touch -d "2010-01-01 12:00" MID.TXT'
  upload NEW.ZIP 2026-12-16
  run_velmor "$SANDBOX/up/" NEW .ZIP
  [[ $OUT == *"newest file =         NEW.TXT date = 22.02.13  size = 2"* ]] || fail "summary: $OUT" || return 1
  local box width
  box=$(LC_ALL=C tr -d '\000-\011\013-\037\200-\377' <"$SANDBOX/misc/FILE_OK.BBS")
  [[ $box == *"NEW.ZIP"*"16.12.26"* ]] || fail "upload line: $box" || return 1
  [[ $box == *"NEW.TXT        22.02.13         2 "* ]] || fail "newest line: $box" || return 1
  # Every line of the box is 78 columns: the frame is all it shows of CP437.
  width=$(LC_ALL=C sed -e 's/\x16\x01\x10.//g' -e 's/\x16\x07//g' -e 's/\x19 \x0b/           /g' \
    "$SANDBOX/misc/FILE_OK.BBS" | head -n 17 | LC_ALL=C awk 'NF { print length($0) }' | sort -u)
  expect_eq "$width" 78 "box widths" || return 1
  # 2004 is before June 2005: too old, and said with two digits.
  upload OLD.GIF 2005-05-31
  run_velmor "$SANDBOX/up/" OLD .GIF
  expect_contains "$SANDBOX/velmor.log" "Archive too old : OLD.GIF 31.05.05, skipping rest" || return 1
  expect_eq "$(verdict_line)" "= DD Mon HH:MM:SS VELMOR Rejected, too old : $SANDBOX/up/OLD.GIF, moved to $SANDBOX/bad/OLD.GIF; dated 31.05.05, OLDEST 01.06.2005" || return 1
  LC_ALL=C grep -aq "the maximum age of an upload is 01.06.2005" "$SANDBOX/misc/FILE_BAD.BBS" || fail "maximum age line" || return 1
  # velmor --check: a two-digit year below 80 is 19YY, and says so.
  write_cfg "OLDEST 01.01.05"
  run_velmor --check
  [[ $OUT == *"warning: OLDEST 01.01.05 is 01.01.1905 and makes no upload ever too old; for the year 2005 write 01.01.2005"* ]] ||
    fail "check: $OUT"
}

# Every shipped helper answers --help on standard output with a status that
# no caller reads as success, and --version with VELMOR 1.00.
test_helpers_answer_help_and_version() {
  local lib prog out status
  lib=$(helpers_dir)
  for prog in "$lib"/velmor-un{zip,arj,lzh,zoo,arc} "$lib/zip-comment" "$VELMOR_CMD" "$VELMOR_BIN_DIR/velmor-view"; do
    out=$("$prog" --help 2>"$SANDBOX/err")
    status=$?
    [[ ${out,,} == usage:* ]] || fail "$prog --help: [$out]" || return 1
    [ ! -s "$SANDBOX/err" ] || fail "$prog --help wrote on stderr" || return 1
    case ${prog##*/} in
      velmor-view) expect_eq "$status" 0 "$prog --help status" || return 1 ;;
      *) expect_eq "$status" 2 "$prog --help status" || return 1 ;;
    esac
    expect_eq "$("$prog" --version)" "VELMOR 1.00" "$prog --version" || return 1
  done
  # --help among an unpacker's words (a mistake in UNZIPPARA) fails the upload.
  write_cfg "ARCHIVERPATH $lib" "UNZIPPRG velmor-unzip" "UNZIPPARA --help"
  upload A.ZIP 1995-06-01
  run_velmor "$SANDBOX/up/" A .ZIP
  expect_contains "$SANDBOX/velmor.log" "Return from UNPACK, ExitLevel (002)"
}

# The banner comment keeps the upload's modification time.
test_comment_keeps_the_upload_date() {
  command -v zip >/dev/null || { echo "  (zip not installed: skipped)"; return 0; }
  local lib
  lib=$(helpers_dir)
  printf 'hello\n' >"$SANDBOX/hello.txt"
  (cd "$SANDBOX" && zip -q up/GAME.ZIP hello.txt)
  touch -d '2025-03-04 05:06:07.123456789' "$SANDBOX/up/GAME.ZIP"
  printf 'Uploaded to My BBS\n' >"$SANDBOX/banner.txt"
  "$lib/zip-comment" "$SANDBOX/up/GAME.ZIP" -z <"$SANDBOX/banner.txt"
  expect_eq "$?" 0 "zip-comment status" || return 1
  expect_eq "$(stat -c %y "$SANDBOX/up/GAME.ZIP")" "2025-03-04 05:06:07.123456789 +0000" "modification time" || return 1
  unzip -z "$SANDBOX/up/GAME.ZIP" | grep -qx 'Uploaded to My BBS' || fail "no comment"
}

# Without COMSPEC, a run carries out the interpreter's command lines itself:
# the built-ins (COPY, ATTRIB, DEL) in its own process, a program's line
# (the comment) by starting the program with its redirection; velmor-cmd
# is never started. With COMSPEC every command line goes to it.
test_command_lines_start_no_interpreter_without_comspec() {
  write_cfg "BANNER <$SANDBOX/banner.txt"
  child zipcomment 'cat >"$SANDBOX/comment-input"'
  printf 'Checked by My BBS\n' >"$SANDBOX/banner.txt"
  mkdir -p "$SANDBOX/prog"
  cp "$VELMOR" "$SANDBOX/prog/velmor"
  cat >"$SANDBOX/prog/velmor-cmd" <<SCRIPT
#!/usr/bin/env bash
printf '%s\n' "\$2" >>"$SANDBOX/interpreter.txt"
exec "$(cd "$(dirname "$VELMOR_CMD")" && pwd)/velmor-cmd" "\$@"
SCRIPT
  chmod +x "$SANDBOX/prog/velmor-cmd"
  local up="$SANDBOX/up" t="$SANDBOX/test"
  local clean="ATTRIB $t/*.* -r -s -h;DEL $t/*.* /N"
  local cases=(
    # upload | date | COMSPEC | where it ends up | lines the interpreter got
    "PIC.GIF|1995-06-01||up|"
    "GAME.ZIP|1995-06-01||up|"
    "OLD.GIF|1991-06-01||bad|"
    "ALSO.GIF|1995-06-01|$SANDBOX/prog/velmor-cmd|up|$clean;COPY \"$up/ALSO.GIF\" $t;$clean"
  )
  local c name date comspec where expected
  for c in "${cases[@]}"; do
    IFS='|' read -r name date comspec where expected <<<"$c"
    upload "$name" "$date"
    printf 'left over\n' >"$t/STALE.TXT"
    rm -f "$SANDBOX/interpreter.txt"
    (cd "$SANDBOX" && COMSPEC=$comspec "$SANDBOX/prog/velmor" "$up/" "${name%.*}" ".${name##*.}" 2>"$SANDBOX/stderr")
    expect_eq "$?" 0 "status for $name" || return 1
    expect_file "$SANDBOX/$where/$name" || return 1
    # A run that rejects by date never reaches TESTDIR.
    [ "$where" = bad ] || expect_eq "$(listing "$t")" "" "TESTDIR after $name" || return 1
    rm -f "$t/STALE.TXT"
    expect_eq "$(paste -sd';' "$SANDBOX/interpreter.txt" 2>/dev/null)" "$expected" "interpreter lines for $name" || return 1
  done
  # The comment program got its words and the banner on standard input.
  expect_text "$(call_args zipcomment | tail -n +2)" "$up/GAME.ZIP
-z" "comment words" || return 1
  expect_eq "$(cat "$SANDBOX/comment-input")" "Checked by My BBS" "banner" || return 1
  expect_eq "$(call_count zipcomment)" 1 "comment runs"
}

# Without VELMOR.CFG, standard output is as it always was and standard
# error names the folder looked in.
test_missing_configuration_names_the_folder() {
  run_velmor "$SANDBOX/up/" A .ZIP
  expect_eq "$STATUS" 1 status || return 1
  expect_eq "$OUT" "Unable to open Config File" || return 1
  expect_eq "$(cat "$SANDBOX/stderr")" "velmor: no readable VELMOR.CFG (or velmor.cfg) in $SANDBOX"
}

# A child that writes without end on standard error is passed through whole
# and costs VELMOR no memory for it: only its last line is kept.
test_chatty_child_is_passed_through() {
  write_cfg
  # Peak memory of a run (KiB) whose unpacker writes BYTES on standard error.
  peak() {
    child unpack "head -c $1 /dev/zero | tr '\\0' x >&2; echo >&2; echo 'the end' >&2; exit 1"
    upload BIG.ZIP 1995-06-01
    (cd "$SANDBOX" && /usr/bin/time -f %M "$VELMOR" "$SANDBOX/up/" BIG .ZIP 2>&1 >/dev/null | tail -n 1)
  }
  local quiet chatty
  quiet=$(peak 1)
  chatty=$(peak 20000000)
  expect_eq "$(verdict_line)" "= DD Mon HH:MM:SS VELMOR Rejected, unpack failed : $SANDBOX/up/BIG.ZIP, moved to $SANDBOX/bad/BIG~1.ZIP; the end" || return 1
  # 20 MB went through; the run grew by far less than that.
  [ "$chatty" -lt $((quiet + 5000)) ] || fail "peak memory $chatty KiB, $quiet KiB with a quiet child" || return 1
  upload BIG.ZIP 1995-06-01
  run_velmor "$SANDBOX/up/" BIG .ZIP
  expect_eq "$(wc -c <"$SANDBOX/stderr")" 20000009 "bytes passed on"
}

# Run as root, velmor, velmor-test, velmor --check and velmor-sweep say so on
# standard error (standard output stays what the BBS reads);
# VELMOR_AS_ROOT=quiet silences it where root is meant.
test_root_is_warned_on_standard_error() {
  [ "$(id -u)" -eq 0 ] || { skip_test "needs root"; return; }
  write_cfg
  upload PIC.GIF 1995-01-01
  local line who quiet loud
  for line in "velmor|$VELMOR $SANDBOX/up/ PIC .GIF" "velmor-test|$VELMOR_BIN_DIR/velmor-test $SANDBOX/up/PIC.GIF" \
    "velmor --check|$VELMOR --check --no-run" "velmor-sweep|$VELMOR_BIN_DIR/velmor-sweep $SANDBOX/misc"; do
    who=${line%%|*}
    # shellcheck disable=SC2086 # the command's words
    quiet=$(cd "$SANDBOX" && VELMOR_AS_ROOT=quiet ${line#*|} 2>&1 >/dev/null)
    # shellcheck disable=SC2086
    loud=$(cd "$SANDBOX" && env -u VELMOR_AS_ROOT ${line#*|} 2>&1 >/dev/null)
    [[ $loud == "$who: warning: running as root: "*"; run it as the BBS's user (VELMOR_AS_ROOT=quiet silences this where root is meant)"* ]] ||
      fail "$who as root said: $loud" || return 1
    expect_eq "$(tail -n +2 <<<"$loud")" "$quiet" "$who's other messages" || return 1
    [[ $quiet != *"running as root"* ]] || fail "$who with VELMOR_AS_ROOT=quiet: $quiet" || return 1
  done
}
