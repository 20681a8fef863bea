# What VELMOR refuses to do, whatever the settings say and whatever the BBS
# names as the upload: it never empties a directory that holds files not its
# own, never follows or hands on an upload that is not an ordinary file, and
# never loses the upload. Every directory involved holds a marker file that
# must survive the run.

# A run that may meet a FIFO: it must end on its own.
run_velmor_timed() {
  OUT=$(cd "$SANDBOX" && timeout 60 "$VELMOR" "$@" 2>"$SANDBOX/stderr")
  STATUS=$?
}

# A marker file in each directory DIR, and a list of them with their sums.
place_markers() {  # DIR...
  local d
  for d in "$@"; do printf 'marker of %s\n' "$d" >"$d/MARKER.TXT"; done
  (cd "$SANDBOX" && find . -name MARKER.TXT -exec sha1sum {} + | LC_ALL=C sort) >"$SANDBOX/markers"
}

expect_markers() {
  local now
  now=$(cd "$SANDBOX" && find . -name MARKER.TXT -exec sha1sum {} + | LC_ALL=C sort)
  expect_text "$now" "$(cat "$SANDBOX/markers")" "marker files" || return 1
}

expect_out() { [[ $OUT == *"$1"* ]] || fail "output lacks [$1]:"$'\n'"$OUT"; }

expect_refused() {  # RULE: standard output and a "!" log line name the rule
  local message="$1: nothing unpacked or deleted there"
  expect_out "$message"$'\n' || return 1
  masked_log | grep -qxF "! DD Mon HH:MM:SS VELMOR $message" || fail "log lacks [! ... $message]"
}

# --- TESTDIR ----------------------------------------------------------------

# Each unsafe TESTDIR: nothing unpacked, copied, cleaned or deleted there,
# every marker kept, the upload moved to BADDIR as a failed unpacking. The
# rows take an archive and a copied upload in turn.
test_unsafe_testdir_table() {
  ln -s "$SANDBOX/up" "$SANDBOX/uplink"
  local row testdir rule name names=(FILE.ZIP PIC.GIF) i=0
  local rows=(
    "$SANDBOX/up|TESTDIR is the upload directory"
    "$SANDBOX//up/.|TESTDIR is the upload directory"
    "$SANDBOX/uplink|TESTDIR is the upload directory"
    "$SANDBOX/bad|TESTDIR is the same directory as BADDIR"
    "$SANDBOX/misc|TESTDIR is the same directory as MISCPATH"
    "$SANDBOX|TESTDIR is the start directory"
    "$SANDBOX/test/..|TESTDIR is the start directory"
    "$SANDBOX/bin|TESTDIR is the same directory as ARCHIVERPATH"
    "test|TESTDIR is not an absolute path"
  )
  for row in "${rows[@]}"; do
    IFS='|' read -r testdir rule <<<"$row"
    write_cfg "TESTDIR $testdir"
    child unpack 'echo unpacked >UNPACKED.TXT'
    child scan 'echo scanned >SCANNED.TXT'
    name=${names[i++ % 2]}
    rm -rf "$SANDBOX/calls" "$SANDBOX/velmor.log" "$SANDBOX/bad"/* && mkdir "$SANDBOX/calls"
    place_markers "$SANDBOX" "$SANDBOX"/{up,test,bad,misc,bin}
    printf 'stale\n' >"$SANDBOX/misc/FILE_OK.BBS"
    upload "$name" 1995-06-01
    run_velmor "$SANDBOX/up/" "${name%.*}" ".${name#*.}"
    expect_eq "$STATUS" 0 "$testdir $name: status" || return 1
    expect_refused "$rule" || { echo "  ... TESTDIR $testdir, $name" >&2; return 1; }
    expect_markers || { echo "  ... TESTDIR $testdir, $name" >&2; return 1; }
    expect_eq "$(call_count unpack)$(call_count scan)$(call_count zipcomment)" 000 "$testdir $name: children" ||
      return 1
    expect_no_file "$SANDBOX/UNPACKED.TXT" || return 1
    [[ $OUT == *"ARC  Result = 1"$'\n'* ]] || fail "$testdir $name: not a failed unpacking" || return 1
    expect_file "$SANDBOX/bad/$name" || return 1
    expect_no_file "$SANDBOX/up/$name" || return 1
    expect_no_file "$SANDBOX/misc/FILE_OK.BBS" || return 1
    expect_file "$SANDBOX/misc/FILE_BAD.BBS" || return 1
  done
}

# A TESTDIR above another directory of the run: here the upload area lies
# below it, and BADDIR in another row. Refused like the same directory.
test_testdir_above_another_directory() {
  local row bad updir rule
  for row in "$SANDBOX/test/incoming|$SANDBOX/bad|TESTDIR holds the upload directory" \
    "$SANDBOX/up|$SANDBOX/test/bad|TESTDIR holds BADDIR"; do
    IFS='|' read -r updir bad rule <<<"$row"
    write_cfg "BADDIR $bad"
    child unpack 'echo unpacked >UNPACKED.TXT'
    child scan 'echo scanned >SCANNED.TXT'
    rm -rf "$SANDBOX/calls" "$SANDBOX/velmor.log" "$SANDBOX/test"/* && mkdir -p "$SANDBOX/calls" "$updir" "$bad"
    place_markers "$SANDBOX/test" "$updir" "$bad"
    printf 'upload FILE.ZIP\n' >"$updir/FILE.ZIP"
    run_velmor "$updir/" FILE .ZIP
    expect_eq "$STATUS" 0 "$rule: status" || return 1
    expect_refused "$rule" || return 1
    expect_markers || return 1
    expect_eq "$(call_count unpack)$(call_count scan)" 00 "$rule: children" || return 1
    expect_file "$bad/FILE.ZIP" || return 1
    expect_no_file "$updir/FILE.ZIP" || return 1
  done
}

# MISCPATH in the upload area or in BADDIR: "FILE_OK.BBS" and "FILE_BAD.BBS"
# there may be uploads (or copies of rejected ones), which a verdict would
# overwrite or remove. The upload is checked as ever; no verdict file is
# written or removed, and the run says so.
test_no_verdict_files_among_uploads() {
  local misc name
  for misc in "$SANDBOX/up" "$SANDBOX/bad/"; do
    for name in FILE.ZIP PIC.GIF; do
      write_cfg "MISCPATH $misc"
      child unpack 'echo unpacked >UNPACKED.TXT'
      child scan 'exit 0'
      rm -rf "$SANDBOX/calls" "$SANDBOX/velmor.log" "$SANDBOX"/{up,bad,test}/* && mkdir "$SANDBOX/calls"
      printf 'an upload\n' >"$SANDBOX/up/FILE_OK.BBS"
      printf 'a rejected upload\n' >"$SANDBOX/bad/FILE_BAD.BBS"
      place_markers "$SANDBOX/up" "$SANDBOX/bad"
      upload "$name" 1995-06-01
      run_velmor "$SANDBOX/up/" "${name%.*}" ".${name#*.}"
      expect_eq "$STATUS" 0 "$misc $name: status" || return 1
      local rule="MISCPATH is the upload directory"
      [ "$misc" = "$SANDBOX/up" ] || rule="MISCPATH is the same directory as BADDIR"
      expect_out "$rule: no verdict file written or removed there" || return 1
      masked_log | grep -qxF "! DD Mon HH:MM:SS VELMOR $rule: no verdict file written or removed there" ||
        fail "log lacks the rule" || return 1
      expect_eq "$(cat "$SANDBOX/up/FILE_OK.BBS")" "an upload" "$misc $name: upload FILE_OK.BBS" || return 1
      expect_eq "$(cat "$SANDBOX/bad/FILE_BAD.BBS")" "a rejected upload" "$misc $name: FILE_BAD.BBS" || return 1
      expect_no_file "$SANDBOX/up/FILE_BAD.BBS" || return 1
      expect_no_file "$SANDBOX/bad/FILE_OK.BBS" || return 1
      expect_markers || return 1
    done
  done
}

# An empty TESTDIR, "/" (stripped to empty), "//" and a path up to the root,
# with an archive and a copied upload in turn, in a private root on a tmpfs:
# nothing directly in "/" is deleted, nothing is copied there, the upload
# reaches BADDIR. The machine's own root is never touched: the run sees only
# the private one.
test_root_and_empty_testdir_in_a_private_root() {
  local root="$SANDBOX/root"
  mkdir "$root"
  cat >"$SANDBOX/inside.bash" <<'INSIDE'
set -u
root=$1 bin=$2
mount -t tmpfs velmor-root "$root" || exit 99
mkdir -p "$root"/{usr,proc,velmor,srv/up,srv/test,srv/bad,srv/misc,srv/bin,srv/calls}
mount --bind /usr "$root/usr" && mount -o remount,ro,bind "$root/usr" || exit 99
mount --bind "$bin" "$root/velmor" && mount -o remount,ro,bind "$root/velmor" || exit 99
mount -t proc proc "$root/proc" || exit 99
for l in bin lib lib32 lib64 sbin; do [ -L "/$l" ] && ln -s "usr/$l" "$root/$l"; done
for p in unpack scan zipcomment; do
  printf '#!/usr/bin/bash\ntouch /srv/calls/%s\necho child >CHILD.TXT\nexit 0\n' "$p" >"$root/srv/bin/$p"
  chmod +x "$root/srv/bin/$p"
done
status=0
for row in "TESTDIR |FILE.ZIP" "TESTDIR /|PIC.GIF" "TESTDIR //|FILE.ZIP" "TESTDIR /srv/..|PIC.GIF"; do
  IFS='|' read -r line name <<<"$row"
  rm -f "$root"/srv/calls/* "$root"/srv/bad/* "$root/srv/velmor.log" "$root/CHILD.TXT"
  for d in "" /srv /srv/up /srv/test /srv/bad /srv/misc /srv/bin; do echo "marker $d" >"$root$d/MARKER.TXT"; done
  echo "upload $name" >"$root/srv/up/$name"
  touch -d '1995-06-01 12:00' "$root/srv/up/$name"
  {
    echo "VERSION 1.00"
    echo "MISCPATH /srv/misc"
    echo "BADDIR /srv/bad"
    echo "ARCHIVERPATH /srv/bin"
    echo "VIRPRG /srv/bin/scan"
    echo "UNZIPPRG unpack"
    echo "ZIPPRG zipcomment"
    printf 'EXTENSIONGROUP A\nZIP\nEND\nEXTENSIONGROUP V\nGIF\nEND\n'
    echo "$line"
  } >"$root/srv/VELMOR.CFG"
  out=$(chroot "$root" /usr/bin/env -i PATH=/usr/bin TZ=UTC /usr/bin/bash -c \
    "cd /srv && /velmor/velmor /srv/up/ ${name%.*} .${name#*.}" 2>&1)
  case $line in
    "TESTDIR /srv/.."|"TESTDIR //") rule="TESTDIR is the root directory" ;;
    *) rule="TESTDIR is empty" ;;
  esac
  problems=""
  [[ $out == *"$rule: nothing unpacked or deleted there"* ]] || problems+=" no-rule-on-stdout"
  grep -q "VELMOR $rule: nothing unpacked or deleted there" "$root/srv/velmor.log" || problems+=" no-rule-in-log"
  for d in "" /srv /srv/up /srv/test /srv/bad /srv/misc /srv/bin; do
    [ "$(cat "$root$d/MARKER.TXT" 2>/dev/null)" == "marker $d" ] || problems+=" lost:$d/MARKER.TXT"
  done
  [ -f "$root/srv/bad/$name" ] || problems+=" upload-not-in-BADDIR"
  [ ! -e "$root/$name" ] || problems+=" upload-copied-into-root"
  [ ! -e "$root/CHILD.TXT" ] && [ -z "$(ls "$root/srv/calls")" ] || problems+=" child-ran"
  [ ! -e "$root/srv/misc/FILE_OK.BBS" ] || problems+=" FILE_OK.BBS"
  if [ -n "$problems" ]; then
    echo "  [$line] $name:$problems"
    echo "$out" | sed 's/^/    /'
    status=1
  fi
done
exit $status
INSIDE
  # The mounts live in their own namespace and end with it.
  unshare -m --propagation private bash "$SANDBOX/inside.bash" "$root" "$VELMOR_BIN_DIR" >"$SANDBOX/inside.out" 2>&1
  local rc=$?
  if [ $rc -eq 99 ]; then
    echo "  skipped: no private root can be built here" >&2
    return 0
  fi
  [ $rc -eq 0 ] || fail "in the private root:"$'\n'"$(cat "$SANDBOX/inside.out")"
}

# Files that cleaning at the start cannot remove (a read-only TESTDIR) are
# never dated or scanned as this upload's: nothing is unpacked there.
test_leftovers_that_stay_mean_no_unpacking() {
  write_cfg
  child unpack 'echo unpacked >UNPACKED.TXT'
  printf 'left by a run that died\n' >"$SANDBOX/test/VIRUS.COM"
  upload FILE.ZIP 1995-06-01
  cat >"$SANDBOX/inside.bash" <<INSIDE
mount --bind "$SANDBOX/test" "$SANDBOX/test" && mount -o remount,ro,bind "$SANDBOX/test" || exit 99
cd "$SANDBOX" && "$VELMOR" "$SANDBOX/up/" FILE .ZIP 2>"$SANDBOX/stderr"
INSIDE
  OUT=$(unshare -m --propagation private bash "$SANDBOX/inside.bash")
  STATUS=$?
  if [ $STATUS -eq 99 ]; then
    echo "  skipped: no read-only mount can be made here" >&2
    return 0
  fi
  expect_eq "$STATUS" 0 status || return 1
  expect_out "TESTDIR still holds files after cleaning: nothing unpacked there"$'\n' || return 1
  expect_contains "$SANDBOX/velmor.log" "VELMOR TESTDIR still holds files after cleaning: nothing unpacked there" ||
    return 1
  expect_eq "$(call_count unpack)$(call_count scan)" 00 "children run" || return 1
  [[ $OUT == *"ARC  Result = 1"$'\n'* ]] || fail "not a failed unpacking" || return 1
  expect_file "$SANDBOX/bad/FILE.ZIP" || return 1
  expect_file "$SANDBOX/misc/FILE_BAD.BBS"
}

# --- BADDIR -----------------------------------------------------------------

# BADDIR the upload's own directory, however it is written: the upload is
# never deleted; it stays in place and the sysop is told.
test_baddir_that_is_the_upload_directory_keeps_the_upload() {
  local row baddir name
  for row in "$SANDBOX/up|PROG.EXE" "$SANDBOX//up/.|FILE.ZIP" "$SANDBOX/test/../up|FILE.ZIP"; do
    IFS='|' read -r baddir name <<<"$row"
    write_cfg "BADDIR $baddir"
    child unpack 'exit 2'
    rm -f "$SANDBOX/velmor.log"
    place_markers "$SANDBOX" "$SANDBOX"/{up,bad,misc,bin}
    upload "$name" 1995-06-01
    cp -p "$SANDBOX/up/$name" "$SANDBOX/original"
    run_velmor "$SANDBOX/up/" "${name%.*}" ".${name#*.}"
    expect_eq "$STATUS" 0 "$baddir $name: status" || return 1
    cmp -s "$SANDBOX/up/$name" "$SANDBOX/original" || fail "$baddir $name: upload lost or changed" || return 1
    expect_out "cannot move $SANDBOX/up/$name to $baddir, upload left in place" || return 1
    expect_contains "$SANDBOX/velmor.log" "Move to bad dir failed, upload left in place : $SANDBOX/up/$name" ||
      return 1
    ! grep -q '^del ' "$SANDBOX/velmor.log" || fail "$baddir $name: del ran" || return 1
    expect_markers || return 1
    expect_file "$SANDBOX/misc/FILE_BAD.BBS" || return 1
    rm -f "$SANDBOX/up/$name"
  done
}

# --- Uploads that are not ordinary files --------------------------------------

# A symbolic link (to an archive elsewhere), a FIFO, a directory or a device
# named as the upload: not found, never followed, opened, handed to a child,
# moved or commented; the link's target keeps its bytes and its date.
# (TESTDIR's own files are VELMOR's: it holds no marker.)
test_upload_that_is_no_ordinary_file() {
  write_cfg
  mkdir "$SANDBOX/elsewhere"
  printf 'PK an archive somewhere else\n' >"$SANDBOX/elsewhere/REAL.ZIP"
  touch -d '1990-01-01 12:00' "$SANDBOX/elsewhere/REAL.ZIP"
  cp -p "$SANDBOX/elsewhere/REAL.ZIP" "$SANDBOX/original"
  local kind name before
  for kind in link-zip link-exe link-zero fifo dir device; do
    case $kind in
      link-zip) name=FILE.ZIP && ln -s "$SANDBOX/elsewhere/REAL.ZIP" "$SANDBOX/up/$name" ;;
      link-exe) name=PROG.EXE && ln -s "$SANDBOX/elsewhere/REAL.ZIP" "$SANDBOX/up/$name" ;;
      link-zero) name=PIC.GIF && ln -s /dev/zero "$SANDBOX/up/$name" ;;
      fifo) name=SONG.MOD && mkfifo "$SANDBOX/up/$name" ;;
      dir) name=DIR.ZIP && mkdir "$SANDBOX/up/$name" && printf 'inside\n' >"$SANDBOX/up/$name/IN.TXT" ;;
      device) name=DEV.ZIP && { mknod "$SANDBOX/up/$name" c 1 3 2>/dev/null || continue; } ;;
    esac
    rm -rf "$SANDBOX/calls" "$SANDBOX/velmor.log" && mkdir "$SANDBOX/calls"
    place_markers "$SANDBOX" "$SANDBOX"/{bad,misc,bin,elsewhere}
    before=$(cd "$SANDBOX/up" && ls -lA --time-style=+%s)
    run_velmor_timed "$SANDBOX/up/" "${name%.*}" ".${name#*.}"
    expect_eq "$STATUS" 0 "$kind: status" || return 1
    expect_eq "$(ls "$SANDBOX/calls")" "" "$kind: programs and command lines run" || return 1
    expect_text "$(cd "$SANDBOX/up" && ls -lA --time-style=+%s)" "$before" "$kind: upload area" || return 1
    cmp -s "$SANDBOX/elsewhere/REAL.ZIP" "$SANDBOX/original" || fail "$kind: the link's target changed" || return 1
    expect_eq "$(stat -c %Y "$SANDBOX/elsewhere/REAL.ZIP")" "$(stat -c %Y "$SANDBOX/original")" \
      "$kind: the target's date" || return 1
    expect_markers || return 1
    expect_eq "$(listing "$SANDBOX/bad")" MARKER.TXT "$kind: bad dir" || return 1
    expect_eq "$(listing "$SANDBOX/test")" "" "$kind: test dir" || return 1
    expect_out "cannot move $SANDBOX/up/$name to $SANDBOX/bad, upload left in place" || return 1
    [[ $OUT != *"adding comment"* ]] || fail "$kind: commented" || return 1
    expect_file "$SANDBOX/misc/FILE_BAD.BBS" || return 1
    expect_no_file "$SANDBOX/misc/FILE_OK.BBS" || return 1
    # The date text stays empty: the verdict shows no date beside the name.
    local verdict
    verdict=$(LC_ALL=C tr -d '\000-\037\200-\377' <"$SANDBOX/misc/FILE_BAD.BBS")
    [[ $verdict != *"${name}"*[0-9][0-9].[0-9][0-9].[0-9][0-9]* ]] || fail "$kind: a date was found" || return 1
    rm -rf "${SANDBOX:?}/up/$name" "$SANDBOX/misc/FILE_BAD.BBS"
  done
}

# An upload deleted while the scanner ran: no comment, no FILE_OK.BBS (an
# earlier one is removed), and the log says it vanished; one the scanner
# rejected and deleted is not said to be left in place.
test_upload_that_vanished() {
  local code
  for code in 0 3; do
    write_cfg
    child scan "rm -f \"$SANDBOX/up/FILE.ZIP\"; exit $code"
    rm -f "$SANDBOX/velmor.log"
    printf 'stale\n' >"$SANDBOX/misc/FILE_OK.BBS"
    upload FILE.ZIP 1995-06-01
    run_velmor "$SANDBOX/up/" FILE .ZIP
    expect_eq "$STATUS" 0 "scan $code: status" || return 1
    expect_eq "$(call_count zipcomment)" 0 "scan $code: comment" || return 1
    [[ $OUT != *"adding comment"* ]] || fail "scan $code: commented" || return 1
    expect_no_file "$SANDBOX/misc/FILE_OK.BBS" || return 1
    ! grep -q "left in place" "$SANDBOX/velmor.log" || fail "scan $code: said to be left in place" || return 1
    if [ $code == 0 ]; then
      expect_contains "$SANDBOX/velmor.log" "! " || return 1
      expect_contains "$SANDBOX/velmor.log" "VELMOR Upload vanished, no verdict written : $SANDBOX/up/FILE.ZIP" ||
        return 1
    else
      expect_contains "$SANDBOX/velmor.log" "VELMOR Move to bad dir failed, upload vanished : $SANDBOX/up/FILE.ZIP" ||
        return 1
    fi
  done
}

# --- Review fixes -----------------------------------------------------------

# Vertical tab and form feed before a key are white space.
test_settings_lines_may_lead_with_vertical_tab_and_form_feed() {
  write_cfg
  sed -i -e 's/^VERSION /\x0bVERSION /' -e "s|^TESTDIR |\x0c\tTESTDIR |" "$SANDBOX/VELMOR.CFG"
  printf '\fTESTDIR %s\n' "$SANDBOX/other" >>"$SANDBOX/VELMOR.CFG"
  mkdir "$SANDBOX/other"
  upload FILE.ZIP 1995-06-01
  run_velmor "$SANDBOX/up/" FILE .ZIP
  expect_eq "$STATUS" 0 status || return 1
  [[ $OUT != *"Wrong version"* ]] || fail "version not read" || return 1
  expect_eq "$(cat "$SANDBOX/calls/unpack.1.cwd")" "$SANDBOX/other" "unpacker cwd" || return 1
  expect_file "$SANDBOX/misc/FILE_OK.BBS"
}

# A VELMOR.CFG that is there but cannot be read (a directory, a FIFO) ends
# the run with status 1; velmor.cfg never quietly takes its place.
test_unreadable_config_file_is_not_replaced() {
  local kind
  for kind in dir fifo; do
    write_cfg
    mv "$SANDBOX/VELMOR.CFG" "$SANDBOX/velmor.cfg"
    case $kind in
      dir) mkdir "$SANDBOX/VELMOR.CFG" ;;
      fifo) mkfifo "$SANDBOX/VELMOR.CFG" ;;
    esac
    upload FILE.ZIP 1995-06-01
    run_velmor_timed "$SANDBOX/up/" FILE .ZIP
    expect_eq "$STATUS" 1 "$kind: status" || return 1
    expect_eq "$OUT" "Unable to open Config File" "$kind: output" || return 1
    expect_no_file "$SANDBOX/velmor.log" || return 1
    expect_file "$SANDBOX/up/FILE.ZIP" || return 1
    rm -rf "$SANDBOX/VELMOR.CFG" "$SANDBOX/velmor.cfg"
  done
}

# An unpacker that leaves TEST.DAT as a FIFO: the run does not block, the
# upload counts as failed to unpack, and cleaning still ends.
test_marker_left_as_a_fifo_is_a_failed_unpacking() {
  write_cfg
  child unpack 'mkfifo TEST.DAT; echo x >README.TXT; exit 0'
  upload FILE.ZIP 1995-06-01
  run_velmor_timed "$SANDBOX/up/" FILE .ZIP
  expect_eq "$STATUS" 0 status || return 1
  expect_out "TEST.DAT in TESTDIR is no ordinary file: nothing scanned"$'\n' || return 1
  [[ $OUT == *"ARC  Result = 1"$'\n'* ]] || fail "not a failed unpacking" || return 1
  expect_eq "$(call_count scan)" 0 "scanner run" || return 1
  expect_file "$SANDBOX/bad/FILE.ZIP" || return 1
  expect_no_file "$SANDBOX/test/README.TXT" || return 1
  expect_file "$SANDBOX/misc/FILE_BAD.BBS"
}

# TESTDIR and BADDIR with blanks: leftovers cleaned, the upload copied in,
# scanned, cleaned and moved; command lines quote the directories, and only
# them.
test_directories_with_blanks_end_to_end() {
  mkdir "$SANDBOX/test dir" "$SANDBOX/bad dir"
  write_cfg "TESTDIR $SANDBOX/test dir" "BADDIR $SANDBOX/bad dir"
  child scan "ls -A \"\$PWD\" | LC_ALL=C sort >\"$SANDBOX/calls/scan.saw\"; exit 3"
  printf 'left\n' >"$SANDBOX/test dir/LEFT.TXT"
  upload PIC.GIF 1995-06-01
  run_velmor "$SANDBOX/up/" PIC .GIF
  expect_eq "$STATUS" 0 status || return 1
  expect_text "$(cat "$SANDBOX/calls/scan.saw")" "PIC.GIF
TEST.DAT" "what the scanner saw" || return 1
  expect_eq "$(listing "$SANDBOX/test dir")" "" "test dir" || return 1
  expect_eq "$(listing "$SANDBOX/bad dir")" PIC.GIF "bad dir" || return 1
  expect_eq "$(listing "$SANDBOX/up")" "" "upload area" || return 1
  expect_contains "$SANDBOX/velmor.log" "copy \"$SANDBOX/up/PIC.GIF\" \"$SANDBOX/bad dir\"" || return 1
  # velmor-cmd itself: a quoted directory, then an unquoted wildcard.
  printf 'a\n' >"$SANDBOX/test dir/A.TXT"
  printf 'b\n' >"$SANDBOX/test dir/B.TXT"
  "$VELMOR_CMD" /c "DEL \"$SANDBOX/test dir\"/*.* /N" || fail "DEL with a quoted directory failed" || return 1
  expect_eq "$(listing "$SANDBOX/test dir")" "" "after DEL" || return 1
  printf 'a\n' >"$SANDBOX/test dir/A.TXT"
  ! "$VELMOR_CMD" /c "DEL \"$SANDBOX/test dir/*.*\" /N" 2>/dev/null || fail "a quoted wildcard matched" || return 1
  expect_file "$SANDBOX/test dir/A.TXT"
}

# A relative DIRECTORY names the same file for everything after the change
# into TESTDIR: unpacker, copy, move and comment.
test_relative_directory_argument() {
  write_cfg
  child scan "ls -A \"\$PWD\" | LC_ALL=C sort >\"$SANDBOX/calls/scan.saw\"; exit 0"
  upload GAME.ZIP 1995-06-01
  upload PIC.GIF 1995-06-01
  run_velmor up/ GAME .ZIP
  expect_eq "$STATUS" 0 status || return 1
  expect_text "$(call_args unpack | tail -n +2)" "e
$SANDBOX/up/GAME.ZIP" "unpacker argv" || return 1
  expect_text "$(call_args zipcomment | tail -n +2)" "$SANDBOX/up/GAME.ZIP
-z
banner.txt" "comment argv" || return 1
  expect_file "$SANDBOX/misc/FILE_OK.BBS" || return 1
  run_velmor up/ PIC .GIF
  expect_text "$(cat "$SANDBOX/calls/scan.saw")" "PIC.GIF
TEST.DAT" "what the scanner saw" || return 1
  expect_file "$SANDBOX/misc/FILE_OK.BBS" || return 1
  # A failed unpacking moves the upload from where the caller named it.
  child unpack 'exit 2'
  run_velmor up/ GAME .ZIP
  expect_eq "$(listing "$SANDBOX/bad")" GAME.ZIP "bad dir" || return 1
  expect_no_file "$SANDBOX/up/GAME.ZIP"
}
