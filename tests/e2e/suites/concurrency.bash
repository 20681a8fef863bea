# Runs at the same time, as on a BBS with several lines: runs sharing a
# TESTDIR take turns in it, runs with their own TESTDIR never wait for each
# other, and the shared log keeps every run's lines whole.
#
# Children here record under their process id: numbering calls by counting
# files would race between runs.

# An unpacker that leaves NAME.IN for the upload NAME in the test directory.
concurrent_unpacker() {
  cat >"$SANDBOX/bin/unpack" <<SCRIPT
#!/usr/bin/env bash
for last; do :; done
name=\${last##*/}
$1
echo "\$name" >"\$name.IN"
SCRIPT
  chmod +x "$SANDBOX/bin/unpack"
}

# A scanner that runs BODY, then records the ordinary files of the test
# directory it was shown, in calls/saw.PID.
concurrent_scanner() {
  cat >"$SANDBOX/bin/scan" <<SCRIPT
#!/usr/bin/env bash
$1
find . -maxdepth 1 -type f -printf '%P\n' | LC_ALL=C sort >"$SANDBOX/calls/saw.\$\$"
SCRIPT
  chmod +x "$SANDBOX/bin/scan"
}

# Six archive uploads checked at once over one TESTDIR, with a slow scanner,
# and three unwanted uploads moved meanwhile: every scan saw its own upload's
# files and nothing else, and the shared log holds every run's lines whole.
test_runs_sharing_a_testdir_take_turns_and_keep_the_log_whole() {
  write_cfg
  concurrent_unpacker ''
  concurrent_scanner 'sleep 0.3'
  local long i name names=() rejected=() pids=()
  long=$(printf 'x%.0s' {1..150})
  for i in 1 2 3 4 5 6; do names+=("ARCH${i}_$long"); done
  for i in 1 2 3; do rejected+=("PROG${i}_$long"); done
  for name in "${names[@]}"; do upload "$name.ZIP" 1995-06-01; done
  for name in "${rejected[@]}"; do upload "$name.EXE" 1995-06-01; done

  i=0
  for name in "${names[@]}" "${rejected[@]}"; do
    i=$((i + 1))
    local ext=.ZIP
    [[ $name == PROG* ]] && ext=.EXE
    (
      cd "$SANDBOX" && "$VELMOR" "$SANDBOX/up/" "$name" "$ext" >"$SANDBOX/out.$i" 2>&1
      echo $? >"$SANDBOX/status.$i"
    ) &
    pids+=($!)
  done
  wait "${pids[@]}"

  for ((i = 1; i <= 9; i++)); do expect_eq "$(cat "$SANDBOX/status.$i")" 0 "status of run $i" || return 1; done

  # Every scan saw exactly one upload's files: its own.
  local saw seen=()
  for saw in "$SANDBOX"/calls/saw.*; do
    name=$(head -n 1 "$saw")
    expect_text "$(cat "$saw")" "$name
TEST.DAT" "what one scan saw" || return 1
    seen+=("${name%.ZIP.IN}")
  done
  expect_text "$(printf '%s\n' "${seen[@]}" | LC_ALL=C sort)" "$(printf '%s\n' "${names[@]}")" "uploads scanned" ||
    return 1
  expect_eq "$(listing "$SANDBOX/test")" "" "test dir at the end" || return 1
  expect_text "$(listing "$SANDBOX/up")" "$(printf '%s.ZIP\n' "${names[@]}")" "upload area" || return 1
  expect_text "$(listing "$SANDBOX/bad")" "$(printf '%s.EXE\n' "${rejected[@]}")" "bad dir" || return 1

  # The log: CR LF after every line and nowhere else, the file ending in one.
  local log="$SANDBOX/velmor.log" lines crs
  lines=$(tr -cd '\n' <"$log" | wc -c)
  crs=$(tr -cd '\r' <"$log" | wc -c)
  expect_eq "$(grep -c $'\r$' "$log")" "$lines" "lines ending in CR LF" || return 1
  expect_eq "$crs" "$lines" "carriage returns" || return 1
  expect_eq "$(tail -c 2 "$log" | od -An -c | tr -d ' ')" '\r\n' "end of the log" || return 1
  # Every line whole: the log, time stamps masked and sorted, is exactly the
  # lines the nine runs write, each run's lines counted.
  local expected=() path
  for name in "${names[@]}"; do
    path="$SANDBOX/up/$name.ZIP"
    expected+=(
      "+ DD Mon HH:MM:SS VELMOR begin, 1.00"
      "+ scanning $path"
      ": DD Mon HH:MM:SS VELMOR Spawning UNPACK $SANDBOX/bin/unpack e $path"
      ": DD Mon HH:MM:SS VELMOR Return from UNPACK, ExitLevel (000)"
      ": DD Mon HH:MM:SS VELMOR Spawning SCAN -q $SANDBOX/test/*.*"
      ": DD Mon HH:MM:SS VELMOR Return from SCAN, ExitLevel (000)"
      "= DD Mon HH:MM:SS VELMOR Accepted : $path; comment added"
    )
  done
  for name in "${rejected[@]}"; do
    path="$SANDBOX/up/$name.EXE"
    expected+=(
      "+ DD Mon HH:MM:SS VELMOR begin, 1.00"
      "+ scanning $path"
      "attrib \"$path\" -r -s -h"
      "copy \"$path\" $SANDBOX/bad"
      "del \"$path\""
      "= DD Mon HH:MM:SS VELMOR Rejected, unwanted : $path, moved to $SANDBOX/bad/$name.EXE; .EXE is in the unwanted group"
    )
  done
  expect_text "$(masked_log | LC_ALL=C sort)" "$(printf '%s\n' "${expected[@]}" | LC_ALL=C sort)" \
    "log lines, sorted" || return 1
  for name in "${names[@]}" "${rejected[@]}"; do
    [[ $name == ARCH* ]] && i=3 || i=5
    expect_eq "$(grep -cF "$name" "$log")" "$i" "log lines of $name" || return 1
  done
}

# Run A holds its TESTDIR while its scanner waits for run B, which has a
# TESTDIR of its own: B completes meanwhile. Run C, sharing A's TESTDIR,
# waits for A: C's unpacker starts only after A's scan has ended.
test_runs_with_their_own_testdir_do_not_wait() {
  write_cfg
  # A's scan waits for the file that B's comment program creates at the end
  # of B's run; C's unpacker notes whether A's scan was over.
  concurrent_unpacker "[ \"\$name\" != C.ZIP ] || { [ -e \"$SANDBOX/a-done\" ] && echo after || echo before; } >\"$SANDBOX/c-order\""
  concurrent_scanner "if [ -e A.ZIP.IN ]; then
  touch \"$SANDBOX/a-scanning\"
  for ((i = 0; i < 600; i++)); do [ -e \"$SANDBOX/b-finished\" ] && break; sleep 0.05; done
  [ -e \"$SANDBOX/b-finished\" ] || touch \"$SANDBOX/a-gave-up\"
  touch \"$SANDBOX/a-done\"
fi"
  upload A.ZIP 1995-06-01
  upload B.ZIP 1995-06-01
  upload C.ZIP 1995-06-01

  # B: its own start directory, TESTDIR and MISCPATH.
  mkdir -p "$SANDBOX/b/test" "$SANDBOX/b/misc"
  sed -e "s|^TESTDIR .*|TESTDIR $SANDBOX/b/test|" -e "s|^MISCPATH .*|MISCPATH $SANDBOX/b/misc|" \
    -e "s|^ZIPPRG .*|ZIPPRG finish|" "$SANDBOX/VELMOR.CFG" >"$SANDBOX/b/VELMOR.CFG"
  printf '#!/bin/sh\ntouch "%s/b-finished"\n' "$SANDBOX" >"$SANDBOX/bin/finish"
  chmod +x "$SANDBOX/bin/finish"

  (cd "$SANDBOX" && "$VELMOR" "$SANDBOX/up/" A .ZIP >"$SANDBOX/out.A" 2>&1; echo $? >"$SANDBOX/status.A") &
  local a=$!
  wait_for "$SANDBOX/a-scanning" || return 1
  (cd "$SANDBOX" && "$VELMOR" "$SANDBOX/up/" C .ZIP >"$SANDBOX/out.C" 2>&1; echo $? >"$SANDBOX/status.C") &
  local c=$!
  # Where the kernel shows it, wait until C is queued for A's lock.
  local inode i
  inode=$(stat -c %i "$SANDBOX/test")
  if [ -r /proc/locks ]; then
    for ((i = 0; i < 600; i++)); do
      grep -q -- "-> FLOCK .*:$inode " /proc/locks && break
      sleep 0.05
    done
  fi
  local b_status
  (cd "$SANDBOX/b" && timeout 60 "$VELMOR" "$SANDBOX/up/" B .ZIP >"$SANDBOX/out.B" 2>&1)
  b_status=$?
  wait $a $c

  expect_eq "$b_status" 0 "status of B" || return 1
  expect_no_file "$SANDBOX/a-gave-up" || return 1
  expect_eq "$(cat "$SANDBOX/status.A")$(cat "$SANDBOX/status.C")" 00 "status of A and C" || return 1
  expect_eq "$(cat "$SANDBOX/c-order")" after "C unpacked after A's scan" || return 1
  local saw
  for saw in "$SANDBOX"/calls/saw.*; do
    case $(head -n 1 "$saw") in
      A.ZIP.IN | B.ZIP.IN | C.ZIP.IN) expect_eq "$(sed -n 2,99p "$saw")" TEST.DAT "what a scan saw" || return 1 ;;
      *) fail "a scan saw $(cat "$saw")" || return 1 ;;
    esac
  done
  expect_eq "$(ls "$SANDBOX"/calls/saw.* | wc -l)" 3 "scans" || return 1
  expect_file "$SANDBOX/misc/FILE_OK.BBS" || return 1
  expect_file "$SANDBOX/b/misc/FILE_OK.BBS"
}
