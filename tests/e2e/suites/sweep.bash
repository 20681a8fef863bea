# velmor-sweep over a small file area with the real adapters and ClamAV's
# scanner (velmor-scan, the test signature database): every verdict kind,
# nothing of the area touched, quarantine, resume after a stop, a file that
# vanishes while it is checked, a scanner that stays down, names that hold
# terminal codes, and the progress bar on a terminal.

SWP_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
SWEEP=$VELMOR_BIN_DIR/velmor-sweep

# swp_cfg [VIRPRG]: the sample configuration pointed at the sandbox.
swp_cfg() {
  helpers_dir >/dev/null
  sed -e "s|/srv/bbs/velmor/|$SANDBOX/|g" -e "s|/srv/bbs/misc|$SANDBOX/misc|g" \
    -e "s|/usr/local/lib/velmor/|$SANDBOX/lib/|g" \
    -e "s|/usr/local/bin/velmor-scan|${1:-$VELMOR_BIN_DIR/velmor-scan}|g" \
    -e "s|^VIRPARA |VIRPARA --database=$SWP_ROOT/tests/fixtures/clamav |" \
    "$SWP_ROOT/docs/examples/VELMOR.CFG" >"$SANDBOX/VELMOR.CFG"
  cp "$SWP_ROOT/docs/examples/banner.txt" "$SANDBOX/banner.txt"
}

# scanner_wrapper BODY: a VIRPRG that runs BODY (with $n the call number),
# then velmor-scan.
scanner_wrapper() {
  cat >"$SANDBOX/bin/scanwrap" <<SCRIPT
#!/usr/bin/env bash
# Two jobs may scan at once: the number is taken by creating its file.
n=1; while ! (set -C; : >"$SANDBOX/calls/scan.\$n") 2>/dev/null; do n=\$((n + 1)); done
$1
exec "$VELMOR_BIN_DIR/velmor-scan" "\$@"
SCRIPT
  chmod +x "$SANDBOX/bin/scanwrap"
}

# zipped ARCHIVE NAME TEXT: a ZIP of one member dated 1995.
zipped() {
  mkdir -p "$SANDBOX/stage" "$(dirname "$1")"
  printf '%s' "$3" >"$SANDBOX/stage/$2"
  touch -d "1995-01-02 12:00" "$SANDBOX/stage/$2"
  (cd "$SANDBOX/stage" && zip -q "$1" "$2")
  rm -rf "$SANDBOX/stage"
  touch -d "1996-03-04 12:00" "$1"
}

# The area: one file of each verdict, a copy, a link.
make_area() {
  local up=$SANDBOX/up
  zipped "$up/a/CLEAN.ZIP" README.TXT 'read me'
  cp -p "$up/a/CLEAN.ZIP" "$up/COPY.ZIP"
  zipped "$up/a/b/VIR.ZIP" VIR.TXT 'VELMOR-TEST-MARKER-NOT-A-VIRUS'
  zipped "$up/INOLD.ZIP" OLD.TXT 'old'
  touch -d "1990-05-05 12:00" "$SANDBOX/up/INOLD.ZIP"
  printf 'old' >"$up/OLD.TXT" && touch -d "1990-05-05 12:00" "$up/OLD.TXT"
  printf 'data' >"$up/DATA.XYZ" && touch -d "1996-01-01 12:00" "$up/DATA.XYZ"
  printf 'echo' >"$up/RUN.BAT" && touch -d "1996-01-01 12:00" "$up/RUN.BAT"
  printf 'no zip at all' >"$up/BROKEN.ZIP" && touch -d "1996-01-01 12:00" "$up/BROKEN.ZIP"
  printf 'text' >"$up/NOTE.TXT" && touch -d "1996-01-01 12:00" "$up/NOTE.TXT"
  ln -s /etc/passwd "$up/LINK.TXT"
}

# The area's state: every entry with its kind, size, modification and change
# times, mode and content hash (reading moves only the access time).
area_state() {
  (cd "$SANDBOX/up" && find . -printf '%p %y %s %T@ %C@ %m %l\n' | LC_ALL=C sort &&
    find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum)
}

run_sweep() {  # ARG...: sets STATUS and OUT
  OUT=$(cd "$SANDBOX" && "$SWEEP" "$@" 2>"$SANDBOX/stderr")
  STATUS=$?
}

test_every_verdict_read_only() {
  swp_cfg
  make_area
  local before
  before=$(area_state)
  run_sweep --jobs=2 --report="$SANDBOX/r.csv" up
  expect_eq "$STATUS" 1 "exit status" || return 1
  expect_text "$(area_state)" "$before" "the area" || return 1
  expect_eq "$(listing "$SANDBOX/test")" "" "TESTDIR" || return 1
  expect_eq "$(listing "$SANDBOX/bad")" "" "BADDIR" || return 1
  expect_eq "$(listing "$SANDBOX/misc")" "" "MISCPATH" || return 1
  expect_no_file "$SANDBOX/velmor.log" || return 1
  local up=$SANDBOX/up
  expect_text "$(sed -n '1,/^Not accepted/p' <<<"$OUT")" "velmor-sweep: 9 files, $(find "$up" -type f -printf '%s\n' | awk '{s += $1} END {print s}') bytes
  accepted                 3
  too old                  2
  unknown type             1
  unwanted                 1
  unpack failed            1
  found                    1
Not accepted:" "summary" || return 1
  [[ $OUT == *"  found                  $up/a/b/VIR.ZIP (velmor-scan: found Velmor.Test.Marker"* ]] ||
    fail "no found line: $OUT" || return 1
  [[ $OUT == *"  too old                $up/INOLD.ZIP (dated 05.05.90, OLDEST 01.01.92)"* ]] ||
    fail "no too old line: $OUT" || return 1
  [[ $OUT == *"Same content (SHA-256):"*"2 files"*"$up/COPY.ZIP"*"$up/a/CLEAN.ZIP"* ]] ||
    fail "no group of copies: $OUT" || return 1
  [[ $OUT != *LINK* ]] || fail "the link was followed: $OUT" || return 1
  expect_eq "$(head -1 "$SANDBOX/r.csv")" "path,size,mtime,sha256,verdict,reason,found,newest,oldest,seconds,moved_to" || return 1
  grep -q "^$up/a/CLEAN.ZIP,[0-9]*,1996-03-04T12:00:00Z,$(sha256sum <"$up/a/CLEAN.ZIP" | cut -c1-64),accepted,,,1995-01-02,1995-01-02," \
    "$SANDBOX/r.csv" || fail "no CLEAN.ZIP record: $(cat "$SANDBOX/r.csv")"
}

test_json_lines_report_and_scanner_that_cannot_run() {
  swp_cfg "$SANDBOX/bin/no-such-scanner"
  zipped "$SANDBOX/up/CLEAN.ZIP" README.TXT 'read me'
  run_sweep --report="$SANDBOX/r.jsonl" up
  expect_eq "$STATUS" 2 "exit status" || return 1
  expect_contains "$SANDBOX/r.jsonl" '"verdict":"scanner could not run","reason":"the program could not be started"' || return 1
  jq -e . "$SANDBOX/r.jsonl" >/dev/null || fail "no JSON: $(cat "$SANDBOX/r.jsonl")"
}

test_quarantine_never_replaces() {
  swp_cfg
  make_area
  # The BBS's own file lists, in any case, stay where they are.
  printf 'CLEAN.ZIP  a clean file\n' >"$SANDBOX/up/a/FILES.BBS"
  printf 'VIR.ZIP  a test file\n' >"$SANDBOX/up/a/b/descript.ion"
  mkdir -p "$SANDBOX/bad/a/b"
  printf 'older copy' >"$SANDBOX/bad/a/b/VIR.ZIP"
  run_sweep --quarantine --report="$SANDBOX/r.csv" up
  expect_eq "$STATUS" 1 "exit status" || return 1
  expect_eq "$(cat "$SANDBOX/bad/a/b/VIR.ZIP")" "older copy" || return 1
  # By default only the harmful and the broken move; the old, the unwanted
  # and the unknown stay, and so do the file lists, not even checked.
  expect_eq "$(listing "$SANDBOX/bad")" "BROKEN.ZIP
a
a/b
a/b/VIR.ZIP
a/b/VIR~1.ZIP" "BADDIR" || return 1
  local f
  for f in INOLD.ZIP OLD.TXT RUN.BAT DATA.XYZ a/CLEAN.ZIP a/FILES.BBS a/b/descript.ion; do
    expect_file "$SANDBOX/up/$f" || return 1
  done
  expect_no_file "$SANDBOX/up/a/b/VIR.ZIP" || return 1
  [[ $OUT != *FILES.BBS* && $OUT != *descript.ion* ]] || fail "a file list was checked: $OUT" || return 1
  [[ $OUT == *"  left out (--exclude)     2"* ]] || fail "no count of the files left out: $OUT" || return 1
  # The summary and the report name each file moved and where it went.
  [[ $OUT == *"Moved to BADDIR:
  $SANDBOX/up/BROKEN.ZIP
    -> $SANDBOX/bad/BROKEN.ZIP
  $SANDBOX/up/a/b/VIR.ZIP
    -> $SANDBOX/bad/a/b/VIR~1.ZIP"* ]] || fail "summary: $OUT" || return 1
  grep -q "^$SANDBOX/up/a/b/VIR.ZIP,.*,found,.*,$SANDBOX/bad/a/b/VIR~1.ZIP\$" "$SANDBOX/r.csv" ||
    fail "report: $(cat "$SANDBOX/r.csv")" || return 1
  grep -q "^$SANDBOX/up/INOLD.ZIP,.*,too old,.*,[0-9.]*,\$" "$SANDBOX/r.csv" || fail "report: $(cat "$SANDBOX/r.csv")" ||
    return 1
  expect_contains "$SANDBOX/velmor.log" "Quarantined by velmor-sweep, found : $SANDBOX/up/a/b/VIR.ZIP, moved to $SANDBOX/bad/a/b/VIR~1.ZIP" || return 1
  expect_eq "$(listing "$SANDBOX/test")" "" "TESTDIR" || return 1

  # Asked for by name, on a resumed report: the files it holds as refused
  # for these reasons move too, without being checked again; an --exclude
  # pattern keeps one of them.
  run_sweep --quarantine=too-old,unwanted --exclude='*.bat' --resume --report="$SANDBOX/r.csv" up
  expect_eq "$STATUS" 1 "exit status, second sweep" || return 1
  expect_file "$SANDBOX/bad/INOLD.ZIP" || return 1
  expect_file "$SANDBOX/bad/OLD.TXT" || return 1
  expect_file "$SANDBOX/up/RUN.BAT" || return 1
  expect_file "$SANDBOX/up/DATA.XYZ" || return 1
  [[ $OUT == *"Moved to BADDIR:
  $SANDBOX/up/INOLD.ZIP
    -> $SANDBOX/bad/INOLD.ZIP
  $SANDBOX/up/OLD.TXT
    -> $SANDBOX/bad/OLD.TXT"* ]] || fail "summary, second sweep: $OUT" || return 1
  grep -q "^$SANDBOX/up/OLD.TXT,.*,too old,.*,$SANDBOX/bad/OLD.TXT\$" "$SANDBOX/r.csv" ||
    fail "report, second sweep: $(cat "$SANDBOX/r.csv")" || return 1
  expect_eq "$(tail -n +2 "$SANDBOX/r.csv" | cut -d, -f1 | sort | uniq -d)" "" "paths recorded twice" || return 1

  # A reason word that is none is wrong use.
  run_sweep --quarantine=old up
  expect_eq "$STATUS" 2 "exit status, unknown reason" || return 1
  expect_contains "$SANDBOX/stderr" "Usage: velmor-sweep"
}

test_unpacker_that_cannot_run_moves_nothing() {
  swp_cfg
  # The unpacker is missing: every archive fails to unpack through no fault
  # of its own, and none is taken for broken.
  sed -i "s|^UNZIPPRG .*|UNZIPPRG no-such-unzip|" "$SANDBOX/VELMOR.CFG"
  zipped "$SANDBOX/up/A.ZIP" README.TXT 'read me'
  printf 'no zip at all' >"$SANDBOX/up/BROKEN.ZIP"
  run_sweep --quarantine up
  expect_eq "$STATUS" 2 "exit status" || return 1
  [[ $OUT == *"  unpacker could not run   2"* ]] || fail "summary: $OUT" || return 1
  expect_eq "$(listing "$SANDBOX/bad")" "" "BADDIR" || return 1
  expect_file "$SANDBOX/up/A.ZIP" || return 1
  expect_file "$SANDBOX/up/BROKEN.ZIP"
}

test_scanner_down_stops_the_sweep() {
  swp_cfg "$SANDBOX/bin/no-such-scanner"
  local i
  for i in 1 2 3 4 5 6 7; do zipped "$SANDBOX/up/F$i.ZIP" "M$i.TXT" "member $i"; done
  run_sweep --jobs=1 --report="$SANDBOX/r.csv" up
  expect_eq "$STATUS" 2 "exit status" || return 1
  expect_eq "$(cat "$SANDBOX/stderr")" "velmor-sweep: the scanner could not run for 3 files in a row; stopped with 4 files not checked, --resume goes on" "message" || return 1
  expect_eq "$(grep -c ',scanner could not run,' "$SANDBOX/r.csv")" 3 "records" || return 1
  [[ $OUT == "velmor-sweep: 3 files,"* ]] || fail "summary: $OUT" || return 1
  # With the scanner back, --resume checks every file, and the report holds
  # one record for each.
  swp_cfg
  run_sweep --jobs=2 --report="$SANDBOX/r.csv" --resume up
  expect_eq "$STATUS" 0 "exit status, resumed" || return 1
  [[ $OUT == "velmor-sweep: 7 files,"* ]] || fail "summary, resumed: $OUT" || return 1
  expect_eq "$(tail -n +2 "$SANDBOX/r.csv" | cut -d, -f1 | sort | uniq -d)" "" "paths recorded twice" || return 1
  expect_eq "$(grep -c ',accepted,' "$SANDBOX/r.csv")" 7 "records, resumed"
}

test_resume_after_a_torn_line() {
  swp_cfg
  local i report=$SANDBOX/r.csv
  # Too old: the reason holds a comma, so the field is quoted.
  for i in 1 2 3 4 5; do
    printf 'old %s' "$i" >"$SANDBOX/up/F$i.TXT" && touch -d "1990-05-05 12:00" "$SANDBOX/up/F$i.TXT"
  done
  run_sweep --jobs=1 --report="$report" up
  expect_eq "$STATUS" 1 "exit status" || return 1
  # A run killed while writing F3's record: its line ends inside the quoted
  # reason, and F4 and F5 are not recorded yet.
  head -3 "$report" >"$SANDBOX/r.new"
  grep "/F3.TXT," "$report" | head -c 120 | tr -d '\n' >>"$SANDBOX/r.new"
  [[ $(tail -c 20 "$SANDBOX/r.new") != *'"'* ]] || grep -q '"dated' "$SANDBOX/r.new" || fail "no torn quote" || return 1
  mv "$SANDBOX/r.new" "$report"
  local resumes
  for resumes in 1 2 3; do
    run_sweep --jobs=1 --report="$report" --resume up
    expect_eq "$STATUS" 1 "exit status, resume $resumes" || return 1
    [[ $OUT == "velmor-sweep: 5 files,"* ]] || fail "summary, resume $resumes: $OUT" || return 1
    # One record for each file, however often the sweep is resumed.
    expect_eq "$(tail -n +2 "$report" | cut -d, -f1 | LC_ALL=C sort | tr '\n' ' ')" \
      "$SANDBOX/up/F1.TXT $SANDBOX/up/F2.TXT $SANDBOX/up/F3.TXT $SANDBOX/up/F4.TXT $SANDBOX/up/F5.TXT " \
      "records after resume $resumes" || return 1
  done
}

test_names_with_terminal_codes_are_shown_escaped() {
  swp_cfg
  local evil=$'EVIL\e[2J\a\nvelmor-sweep: 0 files, 0 bytes.ZIP'
  zipped "$SANDBOX/up/$evil" README.TXT 'read me'
  cp -p "$SANDBOX/up/$evil" "$SANDBOX/up/COPY.ZIP"
  printf 'data' >"$SANDBOX/up/"$'BAD\e]0;title\a.XYZ'
  run_sweep --report="$SANDBOX/r.jsonl" up
  expect_eq "$STATUS" 1 "exit status" || return 1
  [[ $OUT != *$'\e'* && $OUT != *$'\a'* ]] || fail "a terminal code in the summary: $(cat -v <<<"$OUT")" || return 1
  expect_eq "$(grep -c '^velmor-sweep: ' <<<"$OUT")" 1 "summary lines that start the summary" || return 1
  [[ $OUT == *"  unknown type           $SANDBOX/up/BAD?]0;title?.XYZ (.XYZ is in no extension group)"* ]] ||
    fail "refused name: $(cat -v <<<"$OUT")" || return 1
  [[ $OUT == *"    $SANDBOX/up/EVIL?[2J??velmor-sweep: 0 files, 0 bytes.ZIP"* ]] ||
    fail "duplicate group: $(cat -v <<<"$OUT")" || return 1
  # The report keeps the true name, for --resume to find the file again.
  expect_eq "$(jq -r --arg p "$SANDBOX/up/$evil" 'select(.path == $p) | .verdict' "$SANDBOX/r.jsonl")" accepted \
    "the true name in the report"
}

test_progress_on_a_narrow_terminal() {
  # script(1) (util-linux, in every Debian) gives the sweep a terminal.
  command -v script >/dev/null || fail "no script(1) to give the sweep a terminal" || return 1
  # The unpacker writes a message of its own while the bar is shown.
  scanner_wrapper "printf 'scanner says: %s\\n' hello >&2; printf 'no line feed' >&2"
  swp_cfg "$SANDBOX/bin/scanwrap"
  local i long=$SANDBOX/up/a-rather-long-folder-name/with-another-long-folder-below-it
  for i in 1 2 3; do zipped "$long/FILE$i.ZIP" "M$i.TXT" "member $i"; done
  zipped "$long/"$'X\e[31mRED.ZIP' M.TXT 'member'
  (cd "$SANDBOX" && TERM=dumb script -qec "stty cols 72; '$SWEEP' --jobs=1 up 2>/dev/tty >'$SANDBOX/summary'" \
    "$SANDBOX/typescript" </dev/null >/dev/null)
  local screen
  screen=$(tr '\r' '\n' <"$SANDBOX/typescript" | sed -e 's/\x1b\[K//g' -e '/^Script /d')
  expect_eq "$(grep -c '^velmor-sweep: 4 files' "$SANDBOX/summary")" 1 "summary" || return 1
  local line bars=0
  while IFS= read -r line; do
    [[ $line == "["* ]] || continue
    bars=$((bars + 1))
    [ "${#line}" -lt 72 ] || fail "bar wider than the terminal: [$line]" || return 1
    [[ $line != *hello* && $line != *"no line feed"* ]] || fail "a message glued onto the bar: [$line]" || return 1
    [[ $line != *$'\e[31m'* ]] || fail "a terminal code in the bar: $(cat -v <<<"$line")" || return 1
  done <<<"$screen"
  [ "$bars" -gt 0 ] || fail "no bar: $(cat -v <<<"$screen")" || return 1
  # The path is cut at its start, and what is left of it ends in its name.
  grep -q '^\[.* \.\.\..*/FILE[0-9]\.ZIP$' <<<"$screen" ||
    fail "no bar with a cut path: $(cat -v <<<"$screen")" || return 1
  expect_eq "$(grep -c '^scanner says: hello$' <<<"$screen")" 4 "messages on lines of their own" || return 1
  expect_eq "$(grep -c '^no line feed$' <<<"$screen")" 4 "unterminated messages on lines of their own"
}

test_resume_after_stop() {
  # The third scan stops the sweep as Ctrl-C would.
  scanner_wrapper "[ \$n -eq 3 ] && [ -e '$SANDBOX/stop' ] && kill -INT \$PPID && sleep 5"
  swp_cfg "$SANDBOX/bin/scanwrap"
  local i
  : >"$SANDBOX/stop"
  for i in 1 2 3 4 5; do zipped "$SANDBOX/up/F$i.ZIP" "M$i.TXT" "member $i"; done
  run_sweep --jobs=1 --report="$SANDBOX/r.jsonl" up
  expect_eq "$STATUS" 130 "exit status of the stopped sweep" || return 1
  expect_eq "$(wc -l <"$SANDBOX/r.jsonl")" 2 "records before the stop" || return 1
  expect_eq "$(listing "$SANDBOX/test")" "" "TESTDIR after the stop" || return 1
  rm -f "$SANDBOX"/calls/scan.* "$SANDBOX/stop"
  # A changed file is checked again, whatever the report says.
  zipped "$SANDBOX/up/F1.ZIP" M1.TXT 'member one, changed'
  run_sweep --jobs=2 --report="$SANDBOX/r.jsonl" --resume up
  expect_eq "$STATUS" 0 "exit status" || return 1
  expect_eq "$(call_count scan)" 4 "files scanned on resume" || return 1
  [[ $OUT == *"velmor-sweep: 5 files"* ]] || fail "summary: $OUT"
}

test_file_that_vanishes() {
  # The first file's scan deletes it from the area.
  scanner_wrapper "rm -f '$SANDBOX/up/A.ZIP'"
  swp_cfg "$SANDBOX/bin/scanwrap"
  zipped "$SANDBOX/up/A.ZIP" M.TXT 'member'
  run_sweep up
  expect_eq "$STATUS" 2 "exit status" || return 1
  [[ $OUT == *"vanished               $SANDBOX/up/A.ZIP (gone while it was checked)"* ]] || fail "summary: $OUT"
}

test_report_inside_the_area_is_not_swept() {
  swp_cfg
  zipped "$SANDBOX/up/CLEAN.ZIP" README.TXT 'read me'
  local report
  for report in r.csv r.jsonl; do
    # The second run finds the first one's report in the area; --resume
    # reads it, and neither run checks it as a file of the area.
    run_sweep --report="$SANDBOX/up/$report" up
    expect_eq "$STATUS" 0 "exit status, first run ($report)" || return 1
    run_sweep --resume --report="$SANDBOX/up/$report" up
    expect_eq "$STATUS" 0 "exit status, second run ($report)" || return 1
    [[ $OUT == "velmor-sweep: 1 files,"* ]] || fail "summary ($report): $OUT" || return 1
    run_sweep --report="up/$report" "$SANDBOX/up/"
    expect_eq "$STATUS" 0 "exit status, third run ($report)" || return 1
    ! grep -qF "$report" "$SANDBOX/up/$report" || fail "the report holds itself: $(cat "$SANDBOX/up/$report")" || return 1
    rm -f "$SANDBOX/up/$report"
  done
}

test_report_path_that_is_a_link_is_refused() {
  swp_cfg
  zipped "$SANDBOX/up/CLEAN.ZIP" README.TXT 'read me'
  mkdir "$SANDBOX/outside"
  local row words target
  # A link planted at the report's name, to a file (fresh and resumed) and
  # to nothing yet: neither written through nor created at its target.
  for row in "|target.txt" "--resume|target.txt" "|missing.txt" "--resume|missing.txt"; do
    IFS='|' read -r words target <<<"$row"
    printf 'keep me\n' >"$SANDBOX/outside/target.txt"
    rm -f "$SANDBOX/up/r.csv"
    ln -s "$SANDBOX/outside/$target" "$SANDBOX/up/r.csv"
    # shellcheck disable=SC2086
    run_sweep $words --report="$SANDBOX/up/r.csv" up
    expect_eq "$STATUS" 2 "exit status [$row]" || return 1
    expect_eq "$(cat "$SANDBOX/stderr")" \
      "velmor-sweep: $SANDBOX/up/r.csv is a symbolic link; a report is never written through one" "message [$row]" ||
      return 1
    expect_eq "$(cat "$SANDBOX/outside/target.txt")" "keep me" "the link's target [$row]" || return 1
    expect_no_file "$SANDBOX/outside/missing.txt" || return 1
    [ -L "$SANDBOX/up/r.csv" ] || fail "the link was replaced [$row]" || return 1
  done
  # A second name of another file is no report of the sweep's either.
  rm -f "$SANDBOX/up/r.csv"
  ln "$SANDBOX/outside/target.txt" "$SANDBOX/up/r.csv"
  run_sweep --report="$SANDBOX/up/r.csv" up
  expect_eq "$STATUS" 2 "exit status, hard link" || return 1
  expect_eq "$(cat "$SANDBOX/outside/target.txt")" "keep me" "the hard link's file"
}

test_folder_swapped_for_a_link_after_the_walk() {
  local row first reason up=$SANDBOX/up
  # The scanner's first call swaps folder a of the area for a link to an
  # outside folder that holds a file of the same name, infected too: while
  # another file is checked (A1.ZIP first), or while the file itself is.
  for row in "A1.ZIP|not the file the walk found; skipped" "|replaced while it was checked"; do
    IFS='|' read -r first reason <<<"$row"
    rm -rf "$up" "$SANDBOX/outside" "$SANDBOX/bad" "$SANDBOX"/calls/scan.* "$SANDBOX/r.csv"
    mkdir -p "$SANDBOX/bad"
    [ -z "$first" ] || zipped "$up/$first" README.TXT 'read me'
    zipped "$up/a/VIR.ZIP" VIR.TXT 'VELMOR-TEST-MARKER-NOT-A-VIRUS'
    zipped "$SANDBOX/outside/VIR.ZIP" VIR.TXT 'VELMOR-TEST-MARKER-NOT-A-VIRUS'
    local outside
    outside=$(sha256sum <"$SANDBOX/outside/VIR.ZIP")
    scanner_wrapper "[ \$n -ne 1 ] || { mv '$up/a' '$up/a.old' && ln -s '$SANDBOX/outside' '$up/a'; }"
    swp_cfg "$SANDBOX/bin/scanwrap"
    run_sweep --jobs=1 --quarantine --report="$SANDBOX/r.csv" up
    expect_eq "$STATUS" 2 "exit status [$row]" || return 1
    [[ $OUT == *"  changed                $up/a/VIR.ZIP ($reason)"* ]] || fail "summary [$row]: $OUT" || return 1
    grep -q "^$up/a/VIR.ZIP,.*,changed,$reason," "$SANDBOX/r.csv" || fail "report [$row]: $(cat "$SANDBOX/r.csv")" ||
      return 1
    expect_eq "$(sha256sum <"$SANDBOX/outside/VIR.ZIP")" "$outside" "the outside file [$row]" || return 1
    expect_file "$up/a.old/VIR.ZIP" || return 1
    expect_eq "$(listing "$SANDBOX/bad")" "" "BADDIR [$row]" || return 1
  done
}
