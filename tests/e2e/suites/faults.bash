# Faults around a run: directories that are missing, read-only or full, a log
# that cannot be written, child programs and the interpreter missing or
# killed. Each case states what the run promises for it.
#
# Tests run as root, whom permissions do not stop: a read-only place is a
# read-only tmpfs (or, failing that, an immutable directory), a full disk a
# tiny tmpfs. A case that cannot build its fault here says so and passes.

MOUNTS=()

# mount_tmpfs DIR OPTIONS: mounts a tmpfs on DIR for the rest of the test.
mount_tmpfs() {
  mount -t tmpfs -o "$2" velmor-test "$1" 2>/dev/null || return 1
  MOUNTS+=("$1")
  trap unmount_all EXIT
}

unmount_all() {
  local m
  for m in "${MOUNTS[@]}"; do umount "$m" 2>/dev/null || umount -l "$m"; done
  MOUNTS=()
  chattr -R -i "$SANDBOX" 2>/dev/null || true
}

# read_only_dir DIR: makes the (empty) directory DIR read-only even for root.
read_only_dir() {
  mount_tmpfs "$1" ro,size=64k && return 0
  chattr +i "$1" 2>/dev/null && trap unmount_all EXIT && return 0
  return 1
}

skip() {
  echo "  skipped: $*" >&2
  return 0
}

# A file of SIZE kilobytes in the upload area, dated within the limits.
big_upload() {  # NAME KILOBYTES
  head -c "$(($2 * 1024))" /dev/urandom >"$SANDBOX/up/$1"
  touch -d '1995-06-01 12:00' "$SANDBOX/up/$1"
  cp -p "$SANDBOX/up/$1" "$SANDBOX/original"
}

expect_same_file() {  # A B
  cmp -s "$1" "$2" || fail "$1 differs from $2"
}

expect_out() { [[ $OUT == *"$1"* ]] || fail "output lacks [$1]:"$'\n'"$OUT"; }

expect_summary_arc_scan() {  # ARC_RESULT SCAN_RESULT
  expect_out "ARC  Result = $1"$'\n' || return 1
  expect_out "Scan Result = $2"$'\n'
}

# The upload stayed where the caller put it, whole, and the sysop was told.
expect_left_in_place() {  # NAME BADDIR
  local path="$SANDBOX/up/$1"
  expect_same_file "$path" "$SANDBOX/original" || return 1
  expect_out "cannot move $path to $2, upload left in place" || return 1
  expect_contains "$SANDBOX/velmor.log" "Move to bad dir failed, upload left in place : $path" || return 1
  ! grep -q "^del " "$SANDBOX/velmor.log" || fail "del ran after a failed copy"
}

# The upload is in BADDIR, whole, and gone from the upload area.
expect_moved() {  # NAME
  expect_no_file "$SANDBOX/up/$1" || return 1
  expect_same_file "$SANDBOX/bad/$1" "$SANDBOX/original"
}

# --- BADDIR -----------------------------------------------------------------

# BADDIR missing: the upload stays in place, nothing is created where BADDIR
# should be, the sysop reads why on standard output and in the log.
test_baddir_missing_keeps_the_upload() {
  write_cfg "BADDIR $SANDBOX/nobad"
  big_upload PROG.EXE 4
  run_velmor "$SANDBOX/up/" PROG .EXE
  expect_eq "$STATUS" 0 status || return 1
  expect_left_in_place PROG.EXE "$SANDBOX/nobad" || return 1
  [ ! -e "$SANDBOX/nobad" ] || fail "something was created where BADDIR should be" || return 1
  expect_file "$SANDBOX/misc/FILE_BAD.BBS"
}

# BADDIR names a regular file: that file is not overwritten.
test_baddir_that_is_a_file_is_not_overwritten() {
  printf 'precious\n' >"$SANDBOX/badfile"
  cp -p "$SANDBOX/badfile" "$SANDBOX/badfile.orig"
  write_cfg "BADDIR $SANDBOX/badfile"
  big_upload PROG.EXE 4
  run_velmor "$SANDBOX/up/" PROG .EXE
  expect_eq "$STATUS" 0 status || return 1
  expect_left_in_place PROG.EXE "$SANDBOX/badfile" || return 1
  expect_same_file "$SANDBOX/badfile" "$SANDBOX/badfile.orig"
}

# BADDIR read-only: the upload stays in place and BADDIR stays empty.
test_baddir_read_only_keeps_the_upload() {
  write_cfg
  read_only_dir "$SANDBOX/bad" || { skip "no read-only directory can be made here"; return 0; }
  big_upload PROG.EXE 4
  run_velmor "$SANDBOX/up/" PROG .EXE
  expect_eq "$STATUS" 0 status || return 1
  expect_left_in_place PROG.EXE "$SANDBOX/bad" || return 1
  expect_eq "$(listing "$SANDBOX/bad")" "" "bad dir"
}

# --- TESTDIR ----------------------------------------------------------------

# TESTDIR missing: nothing is unpacked, copied or scanned anywhere else; the
# upload goes to BADDIR as one that failed to unpack.
test_testdir_missing_unpacks_and_copies_nothing() {
  write_cfg "TESTDIR $SANDBOX/notest"
  # An unpacker or scanner run anyway would leave a file in its directory.
  child unpack 'echo unpacked >UNPACKED.TXT'
  child scan 'echo scanned >SCANNED.TXT'
  local name before
  for name in ARCH.ZIP PIC.GIF; do
    big_upload "$name" 4
    before=$(listing "$SANDBOX" | grep -v '^bad/\|^up/\|^misc/\|^velmor.log$\|^stderr$')
    run_velmor "$SANDBOX/up/" "${name%.*}" ".${name#*.}"
    expect_eq "$STATUS" 0 "$name: status" || return 1
    expect_summary_arc_scan 1 0 || return 1
    expect_eq "$(call_count unpack)$(call_count scan)" 00 "$name: children run" || return 1
    expect_moved "$name" || return 1
    [ ! -e "$SANDBOX/notest" ] || fail "$name: something was created where TESTDIR should be" || return 1
    expect_eq "$(listing "$SANDBOX" | grep -v '^bad/\|^up/\|^misc/\|^velmor.log$\|^stderr$')" "$before" \
      "$name: start directory" || return 1
    expect_file "$SANDBOX/misc/FILE_BAD.BBS" || return 1
  done
}

# --- MISCPATH ---------------------------------------------------------------

# MISCPATH missing or read-only: the run completes, the log is closed (status
# 0), and standard output names the verdict file that could not be created.
test_miscpath_missing_or_read_only_names_the_verdict_file() {
  local how ext verdict misc
  for how in missing read-only; do
    misc="$SANDBOX/misc"
    if [ $how == missing ]; then
      misc="$SANDBOX/nomisc"
    elif ! read_only_dir "$misc"; then
      skip "no read-only directory can be made here"
      continue
    fi
    write_cfg "MISCPATH $misc"
    for ext in GIF EXE; do
      verdict=FILE_OK.BBS
      [ $ext == GIF ] || verdict=FILE_BAD.BBS
      rm -f "$SANDBOX/velmor.log"
      upload "FILE.$ext" 1995-06-01
      run_velmor "$SANDBOX/up/" FILE ".$ext"
      expect_eq "$STATUS" 0 "$how MISCPATH, $ext: status" || return 1
      expect_out "cannot create verdict file $misc/$verdict" || return 1
      expect_contains "$SANDBOX/velmor.log" "+ scanning $SANDBOX/up/FILE.$ext" || return 1
      [ ! -e "$misc" ] || expect_eq "$(listing "$misc")" "" "$how MISCPATH" || return 1
    done
  done
}

# --- the log ----------------------------------------------------------------

# A log that cannot be written: status 255, and the upload is still checked
# and its verdict file written.
test_unwritable_log_gives_255_and_still_a_verdict() {
  write_cfg
  local how
  for how in directory immutable full read-only-start; do
    rm -rf "$SANDBOX/velmor.log" "$SANDBOX/misc/FILE_OK.BBS"
    case $how in
      directory) mkdir "$SANDBOX/velmor.log" ;;
      immutable)
        : >"$SANDBOX/velmor.log"
        chattr +i "$SANDBOX/velmor.log" 2>/dev/null || { skip "$how: chattr +i is not supported"; continue; }
        trap unmount_all EXIT
        ;;
      full)
        # A device node of /dev/full's own numbers: a link there would be
        # refused before anything is written.
        mknod "$SANDBOX/velmor.log" c $((0x$(stat -c %t /dev/full))) $((0x$(stat -c %T /dev/full))) ||
          { skip "$how: mknod is not permitted"; continue; }
        ;;
      read-only-start)
        # The start directory itself read-only: the log cannot be created.
        mkdir -p "$SANDBOX/start"
        if ! mount_tmpfs "$SANDBOX/start" size=64k; then
          skip "$how: mount is not permitted"
          continue
        fi
        cp "$SANDBOX/VELMOR.CFG" "$SANDBOX/start/"
        mount -o remount,ro "$SANDBOX/start" || { skip "$how: remount is not permitted"; continue; }
        ;;
    esac
    upload PIC.GIF 1995-06-01
    if [ $how == read-only-start ]; then
      OUT=$(cd "$SANDBOX/start" && "$VELMOR" "$SANDBOX/up/" PIC .GIF 2>"$SANDBOX/stderr")
      STATUS=$?
    else
      run_velmor "$SANDBOX/up/" PIC .GIF
    fi
    expect_eq "$STATUS" 255 "log $how: status" || return 1
    expect_summary_arc_scan 0 0 || return 1
    expect_file "$SANDBOX/misc/FILE_OK.BBS" || return 1
    [ $how == immutable ] && chattr -i "$SANDBOX/velmor.log"
  done
  return 0
}

# --- child programs and the interpreter -------------------------------------

# An unpacker or scanner that is missing, cannot be run or is killed by a
# signal never counts as clean: the upload goes to BADDIR, no FILE_OK.BBS.
test_missing_or_crashing_children_never_pass() {
  local row what setting ext arc scan code
  # WHAT | extra configuration line | extension | ARC Result | Scan Result | exit code in the log
  local rows=(
    "missing unpacker|UNZIPPRG nosuchunpack|ZIP|1|0|-01"
    "unpacker that is a directory|UNZIPPRG dir|ZIP|1|0|-01"
    "unpacker killed by SIGSEGV|UNZIPPRG segv|ZIP|1|0|139"
    "unpacker killed by SIGKILL after unpacking|UNZIPPRG killed|ZIP|1|0|137"
    "missing scanner|VIRPRG $SANDBOX/bin/nosuchscan|GIF|0|-1|-01"
    "scanner without execute permission|VIRPRG $SANDBOX/bin/noexec|GIF|0|-1|-01"
    "scanner killed by SIGABRT|VIRPRG $SANDBOX/bin/abrt|GIF|0|134|134"
    "scanner killed by SIGKILL|VIRPRG $SANDBOX/bin/killed|ZIP|0|137|137"
  )
  mkdir "$SANDBOX/bin/dir"
  child segv 'kill -SEGV $$'
  child killed 'echo part >PART.TXT; kill -KILL $$'
  child abrt 'kill -ABRT $$'
  printf '#!/bin/sh\nexit 0\n' >"$SANDBOX/bin/noexec"
  chmod 0644 "$SANDBOX/bin/noexec"
  for row in "${rows[@]}"; do
    IFS='|' read -r what setting ext arc scan code <<<"$row"
    rm -rf "$SANDBOX"/{up,bad,test,misc}/* "$SANDBOX/velmor.log"
    write_cfg "$setting"
    big_upload "FILE.$ext" 4
    echo old >"$SANDBOX/misc/FILE_OK.BBS"
    run_velmor "$SANDBOX/up/" FILE ".$ext"
    expect_eq "$STATUS" 0 "$what: status" || return 1
    expect_summary_arc_scan "$arc" "$scan" || { echo "  ($what)" >&2; return 1; }
    expect_contains "$SANDBOX/velmor.log" "ExitLevel ($code)" || return 1
    expect_moved "FILE.$ext" || { echo "  ($what)" >&2; return 1; }
    expect_no_file "$SANDBOX/misc/FILE_OK.BBS" || return 1
    expect_eq "$(listing "$SANDBOX/test")" "" "$what: test dir" || return 1
  done
}

# The command interpreter missing or killed: no command can have moved or
# copied anything, so the upload is never deleted.
test_missing_or_crashing_interpreter_never_loses_the_upload() {
  write_cfg
  child crashcmd 'kill -KILL $$'
  local comspec ext
  for comspec in "$SANDBOX/bin/nosuchcmd" "$SANDBOX/bin/crashcmd"; do
    for ext in EXE GIF; do
      rm -rf "$SANDBOX"/{up,bad,test}/* "$SANDBOX/velmor.log"
      big_upload "FILE.$ext" 4
      OUT=$(cd "$SANDBOX" && COMSPEC=$comspec "$VELMOR" "$SANDBOX/up/" FILE ".$ext" 2>"$SANDBOX/stderr")
      STATUS=$?
      expect_eq "$STATUS" 0 "$(basename "$comspec"), $ext: status" || return 1
      expect_left_in_place "FILE.$ext" "$SANDBOX/bad" || return 1
      expect_eq "$(listing "$SANDBOX/bad")" "" "bad dir" || return 1
    done
  done
}

# --- a full disk --------------------------------------------------------------

# BADDIR fills up while the upload is copied there: the half-written copy
# never replaces the older file of that name, leaves nothing behind, and the
# upload is not deleted.
test_full_baddir_never_replaces_or_deletes() {
  write_cfg
  mount_tmpfs "$SANDBOX/bad" size=64k || { skip "mount is not permitted"; return 0; }
  printf 'older upload of that name\n' >"$SANDBOX/bad/PROG.EXE"
  cp -p "$SANDBOX/bad/PROG.EXE" "$SANDBOX/older"
  big_upload PROG.EXE 256
  run_velmor "$SANDBOX/up/" PROG .EXE
  expect_eq "$STATUS" 0 status || return 1
  expect_left_in_place PROG.EXE "$SANDBOX/bad" || return 1
  expect_same_file "$SANDBOX/bad/PROG.EXE" "$SANDBOX/older" || return 1
  expect_eq "$(ls -A "$SANDBOX/bad")" PROG.EXE "bad dir"
}

# TESTDIR fills up while a non-archive upload is copied in: treated as failed
# to unpack (moved to BADDIR whole), never scanned, nothing left in TESTDIR.
test_full_testdir_while_copying_in() {
  write_cfg
  mount_tmpfs "$SANDBOX/test" size=64k || { skip "mount is not permitted"; return 0; }
  big_upload PIC.GIF 256
  run_velmor "$SANDBOX/up/" PIC .GIF
  expect_eq "$STATUS" 0 status || return 1
  expect_summary_arc_scan 1 0 || return 1
  expect_eq "$(call_count scan)" 0 scans || return 1
  expect_moved PIC.GIF || return 1
  expect_eq "$(ls -A "$SANDBOX/test")" "" "test dir"
}

# An unpacker that fills TESTDIR and fails: the upload goes to BADDIR and
# TESTDIR is emptied.
test_full_testdir_while_unpacking() {
  write_cfg
  mount_tmpfs "$SANDBOX/test" size=64k || { skip "mount is not permitted"; return 0; }
  child unpack 'head -c 1048576 /dev/zero >BIG.DAT 2>/dev/null || exit 50; exit 0'
  big_upload ARCH.ZIP 4
  run_velmor "$SANDBOX/up/" ARCH .ZIP
  expect_eq "$STATUS" 0 status || return 1
  expect_summary_arc_scan 1 0 || return 1
  expect_contains "$SANDBOX/velmor.log" "ExitLevel (050)" || return 1
  expect_moved ARCH.ZIP || return 1
  expect_eq "$(ls -A "$SANDBOX/test")" "" "test dir"
}

# --- a run that dies --------------------------------------------------------

# A run killed while its scanner works leaves its files in TESTDIR and its
# upload in place. The lock dies with it (a scanner it left behind holds
# none), and the next run empties TESTDIR first: the leftovers count neither
# in its dates nor in its scan.
test_run_killed_in_the_test_dir_leaves_nothing_that_counts() {
  write_cfg
  child unpack 'for last; do :; done
if [ "${last##*/}" = A.ZIP ]; then printf x >VIRUS.COM; else printf y >NEW.TXT; fi'
  child scan "if [ ! -e \"$SANDBOX/a-scanning\" ]; then echo \$\$ >\"$SANDBOX/a-scanning\"; exec sleep 60; fi
[ -e VIRUS.COM ] && exit 3
exit 0"
  upload A.ZIP 1995-06-01
  upload B.ZIP 1995-06-01
  (cd "$SANDBOX" && exec "$VELMOR" "$SANDBOX/up/" A .ZIP >/dev/null 2>&1) &
  local a=$! i
  for ((i = 0; i < 600; i++)); do
    [ -s "$SANDBOX/a-scanning" ] && break
    sleep 0.05
  done
  [ -s "$SANDBOX/a-scanning" ] || fail "A's scan never started" || return 1
  LEFT_BEHIND=$(cat "$SANDBOX/a-scanning")
  trap 'kill "$LEFT_BEHIND" 2>/dev/null' EXIT
  kill -KILL $a
  wait $a 2>/dev/null
  expect_eq "$(listing "$SANDBOX/test")" "TEST.DAT
VIRUS.COM" "what the killed run left" || return 1

  OUT=$(cd "$SANDBOX" && timeout 60 "$VELMOR" "$SANDBOX/up/" B .ZIP 2>"$SANDBOX/stderr")
  STATUS=$?
  expect_eq "$STATUS" 0 "status of the next run" || return 1
  expect_summary_arc_scan 0 0 || return 1
  expect_out "newest file =         NEW.TXT" || return 1
  expect_file "$SANDBOX/up/A.ZIP" || return 1
  expect_file "$SANDBOX/up/B.ZIP" || return 1
  expect_eq "$(listing "$SANDBOX/bad")" "" "bad dir" || return 1
  expect_eq "$(listing "$SANDBOX/test")" "" "test dir"
}
