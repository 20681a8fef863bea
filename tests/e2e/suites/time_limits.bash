# Hung children, a lock held too long, a run told to stop, and names that try
# to forge log lines. Nothing here times the runs: a 60 s bound shows only
# "ends in seconds instead of never"; what counts is the outcome.
#
# A hung child starts a marker process (sleep 600, its output away from the
# run's, which it would hold open) in the background and records its own
# process group: after the run neither may be left.

# hung_child NAME [PREFIX]: a child that records its process group and its
# marker's id, touches calls/NAME.running and then never ends. PREFIX runs
# first (trap '' TERM: it ignores SIGTERM, and so does its marker).
hung_child() {
  child "$1" "${2:-}
sleep 600 >/dev/null 2>&1 &
echo \$! >\"$SANDBOX/calls/$1.marker\"
read -r _ _ _ _ pgid _ </proc/\$\$/stat
echo \$pgid >\"$SANDBOX/calls/$1.pgid\"
touch \"$SANDBOX/calls/$1.running\"
sleep 600"
}

# Live (not zombie) processes in the process group $1, one id per line.
group_members() {
  local f rest state pgrp
  for f in /proc/[0-9]*/stat; do
    { rest=$(<"$f"); } 2>/dev/null || continue
    read -r state _ pgrp _ <<<"${rest##*) }"
    [ "$pgrp" == "$1" ] && [ "$state" != Z ] && echo "${f//[^0-9]/}"
  done
  return 0
}

# expect_gone NAME: neither the group nor the marker of the hung child NAME
# is left (allowing 10 s for SIGKILL to take effect).
expect_gone() {
  local pgid marker i state
  pgid=$(cat "$SANDBOX/calls/$1.pgid") || return 1
  marker=$(cat "$SANDBOX/calls/$1.marker") || return 1
  for ((i = 0; i < 100; i++)); do
    state=$(sed 's/.*) \(.\).*/\1/' "/proc/$marker/stat" 2>/dev/null)
    [ -z "$(group_members "$pgid")" ] && { [ -z "$state" ] || [ "$state" == Z ]; } && return 0
    sleep 0.1
  done
  fail "$1 left processes behind: group $pgid: $(group_members "$pgid" | tr '\n' ' ')marker $marker"
}

# run_bounded ARG...: run_velmor, ended after 60 s at the latest.
run_bounded() {
  OUT=$(cd "$SANDBOX" && timeout -s KILL 60 "$VELMOR" "$@" 2>"$SANDBOX/stderr")
  STATUS=$?
}

log_has() { masked_log | grep -qxF -- "$1" || fail "log lacks [$1]:"$'\n'"$(masked_log)"; }

# A hung child with TIMELIMIT 2: the run ends with status 0, the child and
# what it started are gone, the log names it, and the upload is not accepted
# (nor lost) but moved to BADDIR. Also: a child that ignores SIGTERM (stopped
# by SIGKILL), and the ZIP comment program run through velmor-cmd (the
# upload was accepted before it, so it stays accepted).
test_hung_children_are_stopped_at_the_time_limit() {
  local row name prefix level accepted line
  for row in "scan||143|no" "scan|trap '' TERM|137|no" "unpack||143|no" "zipcomment||143|yes"; do
    IFS='|' read -r name prefix level accepted <<<"$row"
    rm -rf "$SANDBOX"/{up,test,bad,misc,calls,bin}/* "$SANDBOX/velmor.log"
    hung_child "$name" "$prefix"
    # The unpacker leaves a file behind before it hangs.
    [ "$name" != unpack ] || sed -i '2i echo part >PART.TXT' "$SANDBOX/bin/unpack"
    write_cfg "TIMELIMIT 2"
    upload FILE.ZIP 1995-06-01
    local path="$SANDBOX/up/FILE.ZIP"
    run_bounded "$SANDBOX/up/" FILE .ZIP
    expect_eq "$STATUS" 0 "$row: status (137: still running after 60 s)" || return 1
    expect_gone "$name" || return 1
    case $name in
      scan)
        log_has "! DD Mon HH:MM:SS VELMOR Time limit: stopped $SANDBOX/bin/scan after 2 s" || return 1
        log_has ": DD Mon HH:MM:SS VELMOR Return from SCAN, ExitLevel ($level)" || return 1
        ;;
      unpack)
        log_has "! DD Mon HH:MM:SS VELMOR Time limit: stopped $SANDBOX/bin/unpack after 2 s" || return 1
        log_has ": DD Mon HH:MM:SS VELMOR Return from UNPACK, ExitLevel ($level)" || return 1
        ;;
      zipcomment)
        line="Time limit: stopped command $SANDBOX/bin/zipcomment \"$path\" -z banner.txt after 2 s"
        log_has "! DD Mon HH:MM:SS VELMOR $line" || return 1
        ;;
    esac
    expect_eq "$(listing "$SANDBOX/test")" "" "$row: test dir" || return 1
    if [ "$accepted" == yes ]; then
      expect_eq "$(listing "$SANDBOX/up")" FILE.ZIP "$row: upload area" || return 1
      expect_file "$SANDBOX/misc/FILE_OK.BBS" || return 1
    else
      expect_eq "$(listing "$SANDBOX/up")" "" "$row: upload area" || return 1
      expect_eq "$(cat "$SANDBOX/bad/FILE.ZIP")" "upload FILE.ZIP" "$row: upload in the bad dir" || return 1
      expect_no_file "$SANDBOX/misc/FILE_OK.BBS" || return 1
    fi
  done
}

# A child that ends on its own leaves nothing running either: what it
# started in the background goes with it.
test_background_process_of_a_child_goes_with_it() {
  child unpack "sleep 600 >/dev/null 2>&1 &
echo \$! >\"$SANDBOX/calls/unpack.marker\"
read -r _ _ _ _ pgid _ </proc/\$\$/stat
echo \$pgid >\"$SANDBOX/calls/unpack.pgid\""
  write_cfg
  upload FILE.ZIP 1995-06-01
  run_bounded "$SANDBOX/up/" FILE .ZIP
  expect_eq "$STATUS" 0 status || return 1
  expect_gone unpack || return 1
  expect_file "$SANDBOX/misc/FILE_OK.BBS"
}

# Nor what left the child's process group (setsid): VELMOR takes in the
# orphaned descendants of its children and ends them with the child.
test_process_that_leaves_the_group_goes_with_the_child_too() {
  local pid state i
  child unpack "setsid sh -c 'echo \$\$ >\"$SANDBOX/calls/escapee\"; exec sleep 600' >/dev/null 2>&1 </dev/null &
while [ ! -s \"$SANDBOX/calls/escapee\" ]; do sleep 0.05; done"
  write_cfg
  upload FILE.ZIP 1995-06-01
  run_bounded "$SANDBOX/up/" FILE .ZIP
  expect_eq "$STATUS" 0 status || return 1
  pid=$(cat "$SANDBOX/calls/escapee") || return 1
  for ((i = 0; i < 50; i++)); do
    state=$(sed 's/.*) \(.\).*/\1/' "/proc/$pid/stat" 2>/dev/null)
    { [ -z "$state" ] || [ "$state" == Z ]; } && break
    sleep 0.1
  done
  { [ -z "$state" ] || [ "$state" == Z ]; } || { kill -9 "$pid"; fail "the process that left the group still runs"; }
}

# Run A holds TESTDIR while its scanner waits; run B (TIMELIMIT 2, its own
# start directory and MISCPATH, the same TESTDIR and BADDIR) gives up on the
# lock, says why, and treats TESTDIR as not enterable: its upload goes to
# BADDIR untouched by any unpacker, and A's files in TESTDIR stay.
test_second_run_gives_up_waiting_for_the_lock() {
  child unpack 'echo a >A.IN'
  child scan "touch \"$SANDBOX/a-scanning\"
for ((i = 0; i < 600; i++)); do [ -e \"$SANDBOX/release\" ] && break; sleep 0.05; done
[ -e A.IN ] || touch \"$SANDBOX/a-lost-its-file\""
  write_cfg "TIMELIMIT 60"
  mkdir -p "$SANDBOX/b/misc"
  sed -e "s|^MISCPATH .*|MISCPATH $SANDBOX/b/misc|" -e "s|^TIMELIMIT .*|TIMELIMIT 2|" "$SANDBOX/VELMOR.CFG" \
    >"$SANDBOX/b/VELMOR.CFG"
  upload A.ZIP 1995-06-01
  upload B.ZIP 1995-06-01

  (cd "$SANDBOX" && timeout -s KILL 60 "$VELMOR" "$SANDBOX/up/" A .ZIP >"$SANDBOX/out.A" 2>&1
    echo $? >"$SANDBOX/status.A") &
  local a=$!
  wait_for "$SANDBOX/a-scanning" || { touch "$SANDBOX/release"; wait $a; return 1; }
  local b_status
  (cd "$SANDBOX/b" && timeout -s KILL 60 "$VELMOR" "$SANDBOX/up/" B .ZIP >"$SANDBOX/out.B" 2>&1)
  b_status=$?
  touch "$SANDBOX/release"
  wait $a

  expect_eq "$b_status" 0 "status of B" || return 1
  expect_eq "$(cat "$SANDBOX/status.A")" 0 "status of A" || return 1
  grep -qxF "! DD Mon HH:MM:SS VELMOR Time limit: test dir $SANDBOX/test still locked after 2 s, not entered" \
    <(sed -e 's/\r$//' -e 's/^\([+:!]\) [0-9][0-9] [A-Z][a-z][a-z] [0-9:]\{8\} /\1 DD Mon HH:MM:SS /' \
      "$SANDBOX/b/velmor.log") || fail "B's log lacks the lock line: $(cat "$SANDBOX/b/velmor.log")" || return 1
  grep -q "ARC  Result = 1" "$SANDBOX/out.B" || fail "B: $(cat "$SANDBOX/out.B")" || return 1
  expect_eq "$(call_count unpack)" 1 "unpacker runs (A's only)" || return 1
  expect_no_file "$SANDBOX/a-lost-its-file" || return 1
  expect_eq "$(listing "$SANDBOX/up")" A.ZIP "upload area" || return 1
  expect_eq "$(listing "$SANDBOX/bad")" B.ZIP "bad dir" || return 1
  expect_file "$SANDBOX/b/misc/FILE_BAD.BBS" || return 1
  expect_file "$SANDBOX/misc/FILE_OK.BBS" || return 1
  expect_eq "$(listing "$SANDBOX/test")" "" "test dir" || return 1
}

# VELMOR told to stop (SIGTERM, SIGHUP, SIGINT) during a scan: it stops the
# scanner with what it started, ends with 128 + N, leaves no process behind,
# keeps the upload where it was and gives no verdict.
test_velmor_stopped_by_a_signal_during_the_scan() {
  local sig number pid i status
  for sig in TERM HUP INT; do
    rm -rf "$SANDBOX"/{up,test,bad,misc,calls,bin}/* "$SANDBOX/velmor.log"
    hung_child scan
    write_cfg
    upload FILE.GIF 1995-06-01
    printf 'earlier\n' >"$SANDBOX/misc/FILE_OK.BBS"
    # A background job of a script ignores SIGINT; a caller's VELMOR does not.
    (cd "$SANDBOX" && exec env --default-signal=INT "$VELMOR" "$SANDBOX/up/" FILE .GIF >"$SANDBOX/out" 2>&1) &
    pid=$!
    wait_for "$SANDBOX/calls/scan.running" || { kill -KILL $pid; return 1; }
    kill -s "$sig" $pid
    for ((i = 0; i < 600; i++)); do
      kill -0 $pid 2>/dev/null || break
      sleep 0.1
    done
    kill -0 $pid 2>/dev/null && { kill -KILL $pid; fail "SIG$sig: velmor still runs after 60 s"; return 1; }
    wait $pid
    status=$?
    number=$(kill -l "$sig")
    expect_eq "$status" $((128 + number)) "SIG$sig: status" || return 1
    expect_gone scan || return 1
    expect_eq "$(listing "$SANDBOX/up")" FILE.GIF "SIG$sig: upload area" || return 1
    expect_eq "$(listing "$SANDBOX/bad")" "" "SIG$sig: bad dir" || return 1
    expect_eq "$(listing "$SANDBOX/misc")" "" "SIG$sig: verdict files" || return 1
    expect_eq "$(masked_log | tail -n 1)" \
      "= DD Mon HH:MM:SS VELMOR Stopped by signal $number (SIG$sig), no verdict given : $SANDBOX/up/FILE.GIF, left in place" \
      "SIG$sig: last log line" ||
      return 1
  done
}

# Line feeds in the upload's name and in a member's name: velmor.log holds
# exactly the lines of the two runs, with '?' in the names, and FILE_BAD.BBS
# has no line of the name's making.
test_line_feeds_in_names_forge_no_lines() {
  local forged=': 01 Jan 00:00:00 VELMOR Return from SCAN, ExitLevel (000)'
  local name="x"$'\n'"$forged"
  local shown="x?$forged"
  child unpack "f=\$'old\\n! 01 Jan 00:00:00 VELMOR forged'
echo x >\"\$f\"
touch -d '1990-01-01 12:00' \"\$f\""
  write_cfg
  upload "$name.ZIP" 1995-06-01
  upload "$name.EXE" 1995-06-01
  run_bounded "$SANDBOX/up/" "$name" .ZIP
  expect_eq "$STATUS" 0 "status of the ZIP run" || return 1
  cp "$SANDBOX/misc/FILE_BAD.BBS" "$SANDBOX/zip-verdict"
  run_bounded "$SANDBOX/up/" "$name" .EXE
  expect_eq "$STATUS" 0 "status of the EXE run" || return 1

  local zip="$SANDBOX/up/$shown.ZIP" exe="$SANDBOX/up/$shown.EXE"
  expect_text "$(masked_log)" "+ DD Mon HH:MM:SS VELMOR begin, 1.00
+ scanning $zip
: DD Mon HH:MM:SS VELMOR Spawning UNPACK $SANDBOX/bin/unpack e $zip
: DD Mon HH:MM:SS VELMOR Return from UNPACK, ExitLevel (000)
! DD Mon HH:MM:SS VELMOR Archive contains old file : old?! 01 Jan 00:00:00 VELMOR forged 01.01.90
attrib \"$zip\" -r -s -h
copy \"$zip\" $SANDBOX/bad
del \"$zip\"
= DD Mon HH:MM:SS VELMOR Rejected, too old : $zip, moved to $SANDBOX/bad/$shown.ZIP; old?! 01 Jan 00:00:00 VELMOR forged inside dated 01.01.90, OLDEST 01.01.92
+ DD Mon HH:MM:SS VELMOR begin, 1.00
+ scanning $exe
attrib \"$exe\" -r -s -h
copy \"$exe\" $SANDBOX/bad
del \"$exe\"
= DD Mon HH:MM:SS VELMOR Rejected, unwanted : $exe, moved to $SANDBOX/bad/$shown.EXE; .EXE is in the unwanted group" "the log" || return 1
  # Every line feed of the log is the end of one of those lines.
  expect_eq "$(tr -cd '\n' <"$SANDBOX/velmor.log" | wc -c)" 15 "line feeds in the log" || return 1
  expect_eq "$(tr -cd '\r' <"$SANDBOX/velmor.log" | wc -c)" 15 "carriage returns in the log" || return 1
  # The uploads themselves moved whole, names unchanged.
  expect_file "$SANDBOX/bad/$name.ZIP" || return 1
  expect_file "$SANDBOX/bad/$name.EXE" || return 1
  local verdict
  for verdict in "$SANDBOX/zip-verdict" "$SANDBOX/misc/FILE_BAD.BBS"; do
    ! grep -aq '^: 01 Jan\|^! 01 Jan' "$verdict" || fail "$verdict holds a forged line" || return 1
    grep -aqF "${shown^^}" "$verdict" || fail "$verdict lacks the name as shown" || return 1
  done
  grep -aqF 'old?! 01 Jan' "$SANDBOX/zip-verdict" || fail "the member's name is not shown with '?'"
}

# VELMOR told to stop while the unpacker works: the log holds the unpacker's
# lines and the stop, and no command line or failed move of the steps that
# never ran; the upload stays where it was.
test_stopped_run_logs_only_what_ran() {
  local pid i
  hung_child unpack
  write_cfg
  upload FILE.ZIP 1995-06-01
  (cd "$SANDBOX" && exec "$VELMOR" "$SANDBOX/up/" FILE .ZIP >"$SANDBOX/out" 2>&1) &
  pid=$!
  wait_for "$SANDBOX/calls/unpack.running" || { kill -KILL $pid; return 1; }
  kill -s TERM $pid
  for ((i = 0; i < 600; i++)); do
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  kill -0 $pid 2>/dev/null && { kill -KILL $pid; fail "velmor still runs after 60 s"; return 1; }
  wait $pid
  expect_eq "$?" 143 status || return 1
  expect_gone unpack || return 1
  expect_text "$(masked_log)" "+ DD Mon HH:MM:SS VELMOR begin, 1.00
+ scanning $SANDBOX/up/FILE.ZIP
: DD Mon HH:MM:SS VELMOR Spawning UNPACK $SANDBOX/bin/unpack e $SANDBOX/up/FILE.ZIP
: DD Mon HH:MM:SS VELMOR Return from UNPACK, ExitLevel (143)
= DD Mon HH:MM:SS VELMOR Stopped by signal 15 (SIGTERM), no verdict given : $SANDBOX/up/FILE.ZIP, left in place" \
    "log" || return 1
  expect_eq "$(listing "$SANDBOX/up")" FILE.ZIP "upload area" || return 1
  expect_eq "$(listing "$SANDBOX/bad")" "" "bad dir"
}
