# The upload is held from the first look to the verdict: one swapped or
# written while it was checked is not accepted, gets its own verdict line,
# goes to BADDIR as one the scanner could not check, and velmor-test says
# 2. The comment program never follows a link and replaces only the file it
# opened.

HU_PYTHON=/usr/bin/python3
[ -x "$HU_PYTHON" ] || HU_PYTHON=python3
HU_TESTER="$VELMOR_BIN_DIR/velmor-test"
HU_ZC="$VELMOR_BIN_DIR/zip-comment"
# The scanner's test marker, taken apart so that this file is no match itself.
HU_MARKER="VELMOR-TEST-MARKER-""NOT-A-VIRUS"

# make_zip PATH MEMBER TEXT: a ZIP of one member.
make_zip() {
  "$HU_PYTHON" -c 'import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr(sys.argv[2], sys.argv[3])' "$@"
}

# run_tester PATH: velmor-test in the sandbox; sets STATUS and OUT.
run_tester() {
  OUT=$(cd "$SANDBOX" && "$HU_TESTER" "$1" 2>"$SANDBOX/stderr")
  STATUS=$?
}

verdict_line() { masked_log | grep '^= ' | tail -n 1; }

# An upload in the area, a stale FILE_OK.BBS of an earlier run, and the
# files a scanner may swap in: a ZIP with the marker, another clean ZIP,
# and a ZIP outside every run folder.
hu_setup() {
  make_zip "$SANDBOX/up/FILE.ZIP" README.TXT "checked" || return 1
  touch -d '1995-06-01 12:00' "$SANDBOX/up/FILE.ZIP"
  make_zip "$SANDBOX/marker.zip" EVIL.TXT "$HU_MARKER" || return 1
  make_zip "$SANDBOX/other.zip" OTHER.TXT "not what was checked" || return 1
  mkdir -p "$SANDBOX/outside"
  make_zip "$SANDBOX/outside/KEEP.ZIP" KEEP.TXT "not VELMOR's" || return 1
  mkdir -p "$SANDBOX/ref"
  cp "$SANDBOX/marker.zip" "$SANDBOX/other.zip" "$SANDBOX/ref/"
  printf 'stale\n' >"$SANDBOX/misc/FILE_OK.BBS"
}

# SCAN STATUS | WHAT THE SCANNER DOES AFTER ITS SCAN | WHERE | DETAIL | THE
# FILE NOW IN BADDIR, when it is one swapped in.
HU_SWAPS=(
  "0|mv -f \$S/marker.zip \$S/up/FILE.ZIP|moved to \$S/bad/FILE.ZIP|another file now|marker.zip"
  "0|mv -f \$S/other.zip \$S/up/FILE.ZIP|moved to \$S/bad/FILE.ZIP|another file now|other.zip"
  "0|ln -s \$S/outside/KEEP.ZIP \$S/up/link && mv -fT \$S/up/link \$S/up/FILE.ZIP|left in place|no ordinary file now|"
  "0|printf x >>\$S/up/FILE.ZIP|moved to \$S/bad/FILE.ZIP|written to or changed|"
  "0|chmod 0600 \$S/up/FILE.ZIP|moved to \$S/bad/FILE.ZIP|written to or changed|"
  "1|mv -f \$S/other.zip \$S/up/FILE.ZIP|moved to \$S/bad/FILE.ZIP|another file now|other.zip"
)

test_upload_swapped_while_it_was_checked_is_not_checked() {
  local row code swap where detail now want
  for row in "${HU_SWAPS[@]}"; do
    rm -rf "${SANDBOX:?}"/{up,bad,misc,calls,test}/* "$SANDBOX/velmor.log"
    IFS='|' read -r code swap where detail now <<<"$row"
    hu_setup || return 1
    write_cfg
    child scan "S=$SANDBOX; $swap; exit $code"
    local outside_sum
    outside_sum=$(sha256sum <"$SANDBOX/outside/KEEP.ZIP")
    run_tester "$SANDBOX/up/FILE.ZIP"
    expect_eq "$STATUS" 2 "[$swap]: velmor-test status" || return 1
    [[ $OUT == *"velmor-test: not checked" ]] || fail "[$swap]: output $OUT" || return 1
    where=${where//\$S/$SANDBOX}
    want="= DD Mon HH:MM:SS VELMOR Not checked, the upload changed while it was checked : $SANDBOX/up/FILE.ZIP, $where; $detail"
    expect_eq "$(verdict_line)" "$want" "[$swap]: verdict line" || return 1
    expect_eq "$(call_count zipcomment)" 0 "[$swap]: comments" || return 1
    expect_no_file "$SANDBOX/misc/FILE_OK.BBS" || return 1
    expect_no_file "$SANDBOX/misc/FILE_BAD.BBS" || return 1
    expect_eq "$(sha256sum <"$SANDBOX/outside/KEEP.ZIP")" "$outside_sum" "[$swap]: the outside file" || return 1
    if [[ $where == "left in place" ]]; then
      [ -L "$SANDBOX/up/FILE.ZIP" ] || fail "[$swap]: the link did not stay" || return 1
      expect_eq "$(listing "$SANDBOX/bad")" "" "[$swap]: BADDIR" || return 1
    else
      expect_no_file "$SANDBOX/up/FILE.ZIP" || return 1
      expect_file "$SANDBOX/bad/FILE.ZIP" || return 1
      if [ -n "$now" ]; then
        cmp -s "$SANDBOX/bad/FILE.ZIP" "$SANDBOX/ref/$now" || fail "[$swap]: BADDIR holds something else" || return 1
      fi
    fi
  done
}

# An upload nobody touched is still accepted and commented; the comment
# program's own change of the upload is no change of the run.
test_untouched_upload_accepted_and_commented() {
  hu_setup || return 1
  write_cfg "BANNER <$SANDBOX/banner.txt"
  child zipcomment "exec $HU_ZC \"\$@\""
  printf 'Uploaded to My BBS\n' >"$SANDBOX/banner.txt"
  run_tester "$SANDBOX/up/FILE.ZIP"
  expect_eq "$STATUS" 0 "velmor-test status" || return 1
  expect_eq "$(verdict_line)" "= DD Mon HH:MM:SS VELMOR Accepted : $SANDBOX/up/FILE.ZIP; comment added" || return 1
  expect_file "$SANDBOX/misc/FILE_OK.BBS" || return 1
  unzip -z "$SANDBOX/up/FILE.ZIP" | grep -qx 'Uploaded to My BBS' || fail "no comment"
}

# zip-comment given a link (planted under the upload's name) refuses it and
# writes nothing through it; in a run, a comment program that finds the
# upload swapped for a link leaves the outside file as it was, and the
# upload is not accepted.
test_comment_program_never_follows_a_link() {
  hu_setup || return 1
  local outside_sum err
  outside_sum=$(sha256sum <"$SANDBOX/outside/KEEP.ZIP")
  ln -s "$SANDBOX/outside/KEEP.ZIP" "$SANDBOX/up/LINK.ZIP"
  err=$(printf 'banner\n' | "$HU_ZC" "$SANDBOX/up/LINK.ZIP" -z 2>&1)
  expect_eq "$?" 2 "zip-comment status on a link" || return 1
  expect_eq "$err" "zip-comment: a link, not followed: $SANDBOX/up/LINK.ZIP" "zip-comment message" || return 1
  expect_eq "$(sha256sum <"$SANDBOX/outside/KEEP.ZIP")" "$outside_sum" "outside file after zip-comment" || return 1

  # The comment program of a run, started after the swap.
  printf 'Uploaded to My BBS\n' >"$SANDBOX/banner.txt"
  write_cfg "BANNER <$SANDBOX/banner.txt"
  child zipcomment "S=$SANDBOX
ln -s \$S/outside/KEEP.ZIP \$S/up/link && mv -fT \$S/up/link \$S/up/FILE.ZIP
exec $HU_ZC \"\$@\""
  run_tester "$SANDBOX/up/FILE.ZIP"
  expect_eq "$STATUS" 2 "velmor-test status" || return 1
  expect_eq "$(call_count zipcomment)" 1 "comment program started" || return 1
  expect_eq "$(sha256sum <"$SANDBOX/outside/KEEP.ZIP")" "$outside_sum" "outside file after the run" || return 1
  [ -L "$SANDBOX/up/FILE.ZIP" ] || fail "the link did not stay" || return 1
  expect_eq "$(verdict_line)" "= DD Mon HH:MM:SS VELMOR Not checked, the upload changed while it was checked : $SANDBOX/up/FILE.ZIP, left in place; no ordinary file now" || return 1
  expect_no_file "$SANDBOX/misc/FILE_OK.BBS"
}

# Another clean ZIP renamed over the upload after the run's last look, right
# before zip-comment opens it: zip-comment is told which file was checked
# (in velmor's own process or through velmor-cmd, COMSPEC), refuses the
# other one and writes nothing, and the run sees the swap. An untouched
# upload is commented by either route.
test_comment_program_refuses_a_file_swapped_in_after_the_last_look() {
  local comspec route
  printf 'Uploaded to My BBS\n' >"$SANDBOX/banner.txt"
  for comspec in "" "$VELMOR_CMD"; do
    route=${comspec:+velmor-cmd}
    route=${route:-in process}
    rm -rf "${SANDBOX:?}"/{up,bad,misc,calls,test}/* "$SANDBOX/velmor.log" "$SANDBOX/bin/zipcomment"
    hu_setup || return 1
    write_cfg "BANNER <$SANDBOX/banner.txt"
    child zipcomment "S=$SANDBOX
mv -f \$S/other.zip \$S/up/FILE.ZIP
exec $HU_ZC \"\$@\""
    OUT=$(cd "$SANDBOX" && COMSPEC=$comspec "$HU_TESTER" "$SANDBOX/up/FILE.ZIP" 2>"$SANDBOX/stderr")
    STATUS=$?
    expect_eq "$STATUS" 2 "[$route] velmor-test status" || return 1
    expect_eq "$(call_count zipcomment)" 1 "[$route] comment program started" || return 1
    expect_contains "$SANDBOX/stderr" \
      "zip-comment: $SANDBOX/up/FILE.ZIP is not the file VELMOR checked: left as it is" || return 1
    expect_eq "$(verdict_line)" "= DD Mon HH:MM:SS VELMOR Not checked, the upload changed while it was checked : $SANDBOX/up/FILE.ZIP, moved to $SANDBOX/bad/FILE.ZIP; another file now" \
      "[$route] verdict line" || return 1
    cmp -s "$SANDBOX/bad/FILE.ZIP" "$SANDBOX/ref/other.zip" || fail "[$route] the file swapped in was changed" ||
      return 1
    expect_no_file "$SANDBOX/up/FILE.ZIP" || return 1
    expect_no_file "$SANDBOX/misc/FILE_OK.BBS" || return 1

    # Untouched, the same file is commented.
    rm -rf "${SANDBOX:?}"/{up,bad,misc,calls,test}/* "$SANDBOX/velmor.log" "$SANDBOX/bin/zipcomment"
    hu_setup || return 1
    child zipcomment "exec $HU_ZC \"\$@\""
    OUT=$(cd "$SANDBOX" && COMSPEC=$comspec "$HU_TESTER" "$SANDBOX/up/FILE.ZIP" 2>"$SANDBOX/stderr")
    expect_eq "$?" 0 "[$route] velmor-test status, untouched" || return 1
    unzip -z "$SANDBOX/up/FILE.ZIP" | grep -qx 'Uploaded to My BBS' || fail "[$route] no comment" || return 1
  done
}

# zip-comment told of another file, or told something that is no identity:
# the ZIP file is left as it is.
test_comment_program_refuses_another_identity() {
  hu_setup || return 1
  local sum err ident
  sum=$(sha256sum <"$SANDBOX/up/FILE.ZIP")
  ident=$(stat -c '%d:%i:%s' "$SANDBOX/other.zip"):0:0
  err=$(printf 'banner\n' | VELMOR_UPLOAD_IDENTITY=$ident "$HU_ZC" "$SANDBOX/up/FILE.ZIP" -z 2>&1)
  expect_eq "$?" 1 "status, another file" || return 1
  expect_eq "$err" "zip-comment: $SANDBOX/up/FILE.ZIP is not the file VELMOR checked: left as it is" || return 1
  err=$(printf 'banner\n' | VELMOR_UPLOAD_IDENTITY=1:2:3 "$HU_ZC" "$SANDBOX/up/FILE.ZIP" -z 2>&1)
  expect_eq "$?" 2 "status, no identity" || return 1
  expect_eq "$err" "zip-comment: VELMOR_UPLOAD_IDENTITY is no file identity: '1:2:3'" || return 1
  expect_eq "$(sha256sum <"$SANDBOX/up/FILE.ZIP")" "$sum" "the ZIP file" || return 1
  expect_eq "$(find "$SANDBOX/up" -name '.zip-comment*')" "" "private folders left" || return 1
}

# An upload swapped while zip rewrites the private copy: zip-comment puts
# nothing in its place, and the file swapped in is left as it is.
test_comment_replaces_only_the_file_it_opened() {
  hu_setup || return 1
  mkdir "$SANDBOX/path"
  # A zip that, fenced, reaches only its folder: it says it has started
  # there and waits (at most 30 s) for the swap, then does its work on the
  # copy it was given.
  cat >"$SANDBOX/path/zip" <<'SCRIPT'
#!/bin/sh
for a; do last=$a; done
dir=${last%/*}
: >"$dir/started"
i=0
while [ ! -e "$dir/swapped" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i + 1)); done
printf x >>"$last"
SCRIPT
  chmod +x "$SANDBOX/path/zip"
  # A first empty line: zip's to set, never in place.
  printf '\nbanner\n' | PATH="$SANDBOX/path:$PATH" "$HU_ZC" "$SANDBOX/up/FILE.ZIP" -z 2>"$SANDBOX/err" &
  local pid=$! started="" i
  # Its private folder's name is zip-comment's own: looked for afresh.
  for ((i = 0; i < 600; i++)); do
    started=$(compgen -G "$SANDBOX/up/.zip-comment.*/started") && break
    sleep 0.05
  done
  [ -n "$started" ] || { wait $pid; fail "zip never started"; return 1; }
  mv -f "$SANDBOX/other.zip" "$SANDBOX/up/FILE.ZIP"
  : >"${started%/started}/swapped"
  wait $pid
  expect_eq "$?" 1 "zip-comment status" || return 1
  expect_eq "$(cat "$SANDBOX/err")" "zip-comment: $SANDBOX/up/FILE.ZIP changed while it was commented: left as it is" \
    message || return 1
  cmp -s "$SANDBOX/up/FILE.ZIP" "$SANDBOX/ref/other.zip" || fail "the file swapped in was replaced" || return 1
  expect_eq "$(find "$SANDBOX/up" -name '.zip-comment*')" "" "private folders left" || return 1
}
