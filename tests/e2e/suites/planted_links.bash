# A link planted at the name of a file a run writes is never written
# through: the file it names (or the name a dangling one points at) is left
# as it was, and the run does what it still can. The log and a verdict file
# refuse a link with a message; the other verdict file and DIZFILE are
# removed themselves (the link goes, never what it names); a BADDIR name
# that is taken by a link makes the upload take the next numbered name; a
# TEST.DAT that is a link means nothing is scanned, so the upload goes to
# BADDIR as one that failed to unpack.

PL_VICTIM_TEXT="not VELMOR's"

# The outside file a link names, the name a dangling link names, and the
# accepted archive's description, left in TESTDIR by the unpacker.
pl_setup() {
  mkdir -p "$SANDBOX/outside"
  printf '%s\n' "$PL_VICTIM_TEXT" >"$SANDBOX/outside/victim"
  touch -d '2001-02-03 04:05:06' "$SANDBOX/outside/victim"
  write_cfg "DIZFILE $SANDBOX/misc/FILE_ID.DIZ"
  child unpack "printf 'A fine file\n' >FILE_ID.DIZ"
  printf 'zip bytes\n' >"$SANDBOX/up/FILE.ZIP"
  printf 'exe bytes\n' >"$SANDBOX/up/FILE.EXE"
  touch -d '1995-06-01 12:00' "$SANDBOX/up/FILE.ZIP" "$SANDBOX/up/FILE.EXE"
}

# pl_plant HOW NAME: a link of kind HOW at $SANDBOX/NAME.
pl_plant() {
  case $1 in
    symlink) ln -s "$SANDBOX/outside/victim" "$SANDBOX/$2" ;;
    dangling) ln -s "$SANDBOX/outside/nowhere" "$SANDBOX/$2" ;;
    hardlink) ln "$SANDBOX/outside/victim" "$SANDBOX/$2" ;;
  esac
}

# pl_link_stays HOW NAME: $SANDBOX/NAME is still the link planted.
pl_link_stays() {
  case $1 in
    hardlink) [ "$SANDBOX/$2" -ef "$SANDBOX/outside/victim" ] ;;
    *) [ -L "$SANDBOX/$2" ] ;;
  esac
}

# HOW | NAME | UPLOAD | STATUS | A LINE ON STANDARD OUTPUT ("" none) | THE
# LINK STAYS (yes/no) | THE VERDICT FILE WRITTEN ("" none) | WHERE THE
# UPLOAD IS | DIZFILE HOLDS THE DESCRIPTION (yes/no)
PL_CASES=(
  # No log, as when it cannot be opened (status 255); checked all the same.
  "symlink|velmor.log|FILE.ZIP|255|cannot open LOG File velmor.log: a link, not written through|yes|FILE_OK.BBS|up/FILE.ZIP|yes"
  "dangling|velmor.log|FILE.ZIP|255|cannot open LOG File velmor.log: a link, not written through|yes|FILE_OK.BBS|up/FILE.ZIP|yes"
  "hardlink|velmor.log|FILE.ZIP|255|cannot open LOG File velmor.log: a link, not written through|yes|FILE_OK.BBS|up/FILE.ZIP|yes"
  # No verdict file; the upload is accepted or moved as ever.
  "symlink|misc/FILE_OK.BBS|FILE.ZIP|0|cannot create verdict file \$S/misc/FILE_OK.BBS: a link, not written through|yes||up/FILE.ZIP|yes"
  "dangling|misc/FILE_OK.BBS|FILE.ZIP|0|cannot create verdict file \$S/misc/FILE_OK.BBS: a link, not written through|yes||up/FILE.ZIP|yes"
  "hardlink|misc/FILE_OK.BBS|FILE.ZIP|0|cannot create verdict file \$S/misc/FILE_OK.BBS: a link, not written through|yes||up/FILE.ZIP|yes"
  "symlink|misc/FILE_BAD.BBS|FILE.EXE|0|cannot create verdict file \$S/misc/FILE_BAD.BBS: a link, not written through|yes||bad/FILE.EXE|no"
  # The other verdict file: the link itself is removed.
  "symlink|misc/FILE_OK.BBS|FILE.EXE|0||no|FILE_BAD.BBS|bad/FILE.EXE|no"
  "symlink|misc/FILE_BAD.BBS|FILE.ZIP|0||no|FILE_OK.BBS|up/FILE.ZIP|yes"
  # DIZFILE: removed at the start of the run, then written anew.
  "symlink|misc/FILE_ID.DIZ|FILE.ZIP|0||no|FILE_OK.BBS|up/FILE.ZIP|yes"
  "hardlink|misc/FILE_ID.DIZ|FILE.ZIP|0||no|FILE_OK.BBS|up/FILE.ZIP|yes"
  # The BADDIR name is taken: the next numbered one.
  "symlink|bad/FILE.EXE|FILE.EXE|0||yes|FILE_BAD.BBS|bad/FILE~1.EXE|no"
  "dangling|bad/FILE.EXE|FILE.EXE|0||yes|FILE_BAD.BBS|bad/FILE~1.EXE|no"
  # TEST.DAT: never touched through the link, nothing scanned.
  "symlink|test/TEST.DAT|FILE.ZIP|0|TEST.DAT in TESTDIR is no ordinary file: nothing scanned|yes|FILE_BAD.BBS|bad/FILE.ZIP|no"
  "dangling|test/TEST.DAT|FILE.ZIP|0|TEST.DAT in TESTDIR is no ordinary file: nothing scanned|yes|FILE_BAD.BBS|bad/FILE.ZIP|no"
)

test_links_planted_at_written_names_are_never_followed() {
  local row how name file status said stays verdict where diz what victim_sum victim_time v ext
  for row in "${PL_CASES[@]}"; do
    IFS='|' read -r how name file status said stays verdict where diz <<<"$row"
    what="[$how at $name, $file]"
    rm -rf "${SANDBOX:?}"/{up,bad,misc,calls,test,outside}/* "$SANDBOX/velmor.log"
    pl_setup
    pl_plant "$how" "$name" || return 1
    victim_sum=$(sha256sum <"$SANDBOX/outside/victim")
    victim_time=$(stat -c %Y "$SANDBOX/outside/victim")
    run_velmor "$SANDBOX/up/" "${file%.*}" ".${file##*.}"

    expect_eq "$STATUS" "$status" "$what status" || return 1
    expect_eq "$(sha256sum <"$SANDBOX/outside/victim")" "$victim_sum" "$what the outside file" || return 1
    expect_eq "$(stat -c %Y "$SANDBOX/outside/victim")" "$victim_time" "$what the outside file's time" || return 1
    expect_no_file "$SANDBOX/outside/nowhere" || return 1
    if [ -n "$said" ]; then
      said=${said//\$S/$SANDBOX}
      grep -qxF -- "$said" <<<"$OUT" || fail "$what standard output lacks [$said]: $OUT" || return 1
    fi
    if [ "$stays" == yes ]; then
      pl_link_stays "$how" "$name" || fail "$what the link did not stay" || return 1
    else
      [ ! -L "$SANDBOX/$name" ] && ! [ "$SANDBOX/$name" -ef "$SANDBOX/outside/victim" ] ||
        fail "$what the link is still there" || return 1
    fi
    for v in FILE_OK.BBS FILE_BAD.BBS; do
      [ "misc/$v" == "$name" ] && [ "$stays" == yes ] && continue
      if [ "$v" == "$verdict" ]; then
        [ -f "$SANDBOX/misc/$v" ] && [ ! -L "$SANDBOX/misc/$v" ] && [ -s "$SANDBOX/misc/$v" ] ||
          fail "$what no verdict file $v" || return 1
      else
        expect_no_file "$SANDBOX/misc/$v" || return 1
      fi
    done
    ext=${file##*.}
    expect_eq "$(cat "$SANDBOX/$where" 2>/dev/null)" "${ext,,} bytes" "$what the upload at $where" || return 1
    if [ "$where" != "up/$file" ]; then expect_no_file "$SANDBOX/up/$file" || return 1; fi
    if [ "$diz" == yes ]; then
      [ ! -L "$SANDBOX/misc/FILE_ID.DIZ" ] || fail "$what DIZFILE is a link" || return 1
      expect_eq "$(od -An -tx1 "$SANDBOX/misc/FILE_ID.DIZ" | tr -d ' \n')" "412066696e652066696c650d0a" \
        "$what DIZFILE" || return 1
    elif [ "$name" != misc/FILE_ID.DIZ ]; then
      expect_no_file "$SANDBOX/misc/FILE_ID.DIZ" || return 1
    fi
    # No temporary name is left anywhere.
    expect_eq "$(find "$SANDBOX"/{misc,bad,up} -name '.*')" "" "$what temporary files" || return 1
  done
}
