# The archive's own description (FILE_ID.DIZ, else DESC.SDI, in its root)
# handed to the BBS in DIZFILE, with the real Debian tools behind the
# shipped adapters and ClamAV with the test signature database.

DIZ_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
DIZ_MKARCHIVE=$DIZ_ROOT/tests/fixtures/archives/mkarchive.py
DIZ_PYTHON=/usr/bin/python3
[ -x "$DIZ_PYTHON" ] || DIZ_PYTHON=python3

# diz_cfg: the sample configuration pointed at the sandbox, with DIZFILE
# beside the verdict files.
diz_cfg() {
  helpers_dir >/dev/null
  sed -e "s|/srv/bbs/velmor/|$SANDBOX/|g" -e "s|/srv/bbs/misc|$SANDBOX/misc|g" \
    -e "s|/usr/local/lib/velmor/|$SANDBOX/lib/|g" \
    -e "s|/usr/local/bin/velmor-scan|$VELMOR_BIN_DIR/velmor-scan|g" \
    -e "s|^VIRPARA |VIRPARA --database=$DIZ_ROOT/tests/fixtures/clamav |" \
    "$DIZ_ROOT/docs/examples/VELMOR.CFG" >"$SANDBOX/VELMOR.CFG"
  cp "$DIZ_ROOT/docs/examples/banner.txt" "$SANDBOX/banner.txt"
  echo "DIZFILE $SANDBOX/misc/FILE_ID.DIZ" >>"$SANDBOX/VELMOR.CFG"
}

# put NAME FORMAT ARG...: a file for the next archive, in $SANDBOX/stage,
# its bytes printf FORMAT ARG... gives, dated 1995.
put() {
  local name=$1
  shift
  mkdir -p "$(dirname "$SANDBOX/stage/$name")"
  # shellcheck disable=SC2059
  printf "$@" >"$SANDBOX/stage/$name"
  touch -d "1995-01-02 12:00" "$SANDBOX/stage/$name"
}

# pack FORMAT ARCHIVE: everything staged, into a new archive (the staging
# area is emptied). zip and arj by themselves, LZH (level 2, which keeps
# folders), ZOO and ARC by the fixture writer.
pack() {
  local names=() members=() n
  mapfile -t names < <(cd "$SANDBOX/stage" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
  for n in "${names[@]}"; do members+=("$n=$SANDBOX/stage/$n"); done
  case $1 in
    zip) (cd "$SANDBOX/stage" && zip -q "$2" "${names[@]}") ;;
    arj) (cd "$SANDBOX/stage" && arj a -y "$2" "${names[@]}" </dev/null >/dev/null) ;;
    lzh) "$DIZ_PYTHON" -S "$DIZ_MKARCHIVE" lzh "$2" --level 2 "${members[@]}" ;;
    zoo | arc) "$DIZ_PYTHON" -S "$DIZ_MKARCHIVE" "$1" "$2" "${members[@]}" ;;
  esac
  rm -rf "$SANDBOX/stage"
}

# check NAME FORMAT: packs what is staged as up/NAME.FORMAT and checks it.
check() {
  local x=${2^^}
  pack "$2" "$SANDBOX/up/$1.$x"
  run_velmor "$SANDBOX/up/" "$1" ".$x"
}

# expect_diz PRINTF_FORMAT ARG...: DIZFILE holds exactly these bytes.
expect_diz() {
  local want
  expect_file "$SANDBOX/misc/FILE_ID.DIZ" || return 1
  # shellcheck disable=SC2059
  want=$(printf "$@" | od -An -tx1)
  expect_text "$(od -An -tx1 "$SANDBOX/misc/FILE_ID.DIZ")" "$want" "DIZFILE bytes"
}

expect_accepted() {
  [[ $OUT == *"Type Result = 1"* && $OUT == *"Scan Result = 0"* && $OUT == *"ARC  Result = 0"* ]] ||
    fail "not accepted: $OUT" || return 1
  expect_file "$SANDBOX/misc/FILE_OK.BBS"
}

# A description in colours and in code page 437, with a line too long, in
# the archive's root; where the format has folders, another one in a
# sub-folder that must not count.
check_root_description() {  # FORMAT
  diz_cfg
  put README.TXT 'read me\n'
  put FILE_ID.DIZ '\033[1;33mCOOL GAME\033[0m v1.0\r\n\315\315\315\315\r\n%s\r\n\r\n\032SAUCE00' \
    "A line that runs on past forty-five columns of text"
  [ "$1" = arc ] || put DOCS/FILE_ID.DIZ 'not the description\r\n'
  check GAME "$1"
  expect_accepted || return 1
  expect_diz 'COOL GAME v1.0\r\n\315\315\315\315\r\nA line that runs on past forty-five columns o\r\n' || return 1
  expect_contains "$SANDBOX/velmor.log" "VELMOR Description handed on, 3 lines : $SANDBOX/misc/FILE_ID.DIZ" || return 1
  expect_eq "$(listing "$SANDBOX/misc")" $'FILE_ID.DIZ\nFILE_OK.BBS' "misc dir" || return 1
  expect_eq "$(listing "$SANDBOX/test")" "" "test dir"
}

check_sub_folder_only() {  # FORMAT
  diz_cfg
  put README.TXT 'read me\n'
  put DOCS/FILE_ID.DIZ 'in a sub-folder\r\n'
  put DOCS/DESC.SDI 'in a sub-folder too\r\n'
  check GAME "$1"
  expect_accepted || return 1
  expect_no_file "$SANDBOX/misc/FILE_ID.DIZ" || return 1
  [[ $(cat "$SANDBOX/velmor.log") != *Description* ]] || fail "a description was logged" || return 1
  expect_eq "$(listing "$SANDBOX/test")" "" "test dir"
}

for f in zip arj lzh zoo arc; do
  eval "test_root_description_is_handed_on_$f() { check_root_description $f; }"
done
for f in zip arj lzh zoo; do
  eval "test_description_in_a_sub_folder_only_is_none_$f() { check_sub_folder_only $f; }"
done

test_desc_sdi_when_there_is_no_file_id_diz() {
  diz_cfg
  put README.TXT 'read me\n'
  put desc.sdi 'Short description\n'
  check GAME zip
  expect_accepted || return 1
  expect_diz 'Short description\r\n'
}

# An archive with a description that is rejected (a file too old inside,
# the scanner's test marker) leaves none, not even the earlier upload's.
test_rejected_archive_leaves_no_description() {
  local marker="VELMOR-TEST-MARKER-""NOT-A-VIRUS"
  diz_cfg
  put FILE_ID.DIZ 'first\r\n'
  check FIRST zip
  expect_diz 'first\r\n' || return 1
  put FILE_ID.DIZ 'old\r\n'
  put ANCIENT.TXT 'old\n'
  touch -d "1990-03-04 12:00" "$SANDBOX/stage/ANCIENT.TXT"
  check OLDIE zip
  expect_file "$SANDBOX/misc/FILE_BAD.BBS" || return 1
  expect_no_file "$SANDBOX/misc/FILE_ID.DIZ" || return 1
  put FILE_ID.DIZ 'first again\r\n'
  check AGAIN arj
  expect_diz 'first again\r\n' || return 1
  put FILE_ID.DIZ 'infected\r\n'
  put EVIL.TXT '%s\n' "$marker"
  check EVIL zip
  [[ $OUT == *"Scan Result = 1"* ]] || fail "the marker was not found: $OUT" || return 1
  expect_no_file "$SANDBOX/misc/FILE_ID.DIZ"
}

test_two_uploads_in_a_row_never_share_a_description() {
  diz_cfg
  put FILE_ID.DIZ 'the first upload\r\n'
  check FIRST lzh
  expect_diz 'the first upload\r\n' || return 1
  put README.TXT 'no description here\n'
  check SECOND zip
  expect_accepted || return 1
  expect_no_file "$SANDBOX/misc/FILE_ID.DIZ" || return 1
  printf 'a picture\n' >"$SANDBOX/up/THIRD.GIF"
  put FILE_ID.DIZ 'before the picture\r\n'
  check BEFORE zoo
  expect_diz 'before the picture\r\n' || return 1
  run_velmor "$SANDBOX/up/" THIRD .GIF
  expect_accepted || return 1
  expect_no_file "$SANDBOX/misc/FILE_ID.DIZ"
}

# velmor-test --print-description: the description after the verdict line,
# with DIZFILE set or not.
test_velmor_test_prints_the_description() {
  local out
  diz_cfg
  put FILE_ID.DIZ 'Line one\nLine two\n'
  pack arc "$SANDBOX/up/GAME.ARC"
  out=$("$VELMOR_BIN_DIR/velmor-test" --config-dir="$SANDBOX" --print-description "$SANDBOX/up/GAME.ARC" | tail -n 3 |
    od -An -c)
  expect_eq "$(tr -s ' \n' ' ' <<<"$out")" \
    "$(printf 'velmor-test: accepted\nLine one\r\nLine two\r\n' | od -An -c | tr -s ' \n' ' ')" "output" || return 1
  expect_diz 'Line one\r\nLine two\r\n' || return 1
  sed -i '/^DIZFILE /d' "$SANDBOX/VELMOR.CFG"
  rm "$SANDBOX/misc/FILE_ID.DIZ"
  out=$("$VELMOR_BIN_DIR/velmor-test" --config-dir="$SANDBOX" --print-description "$SANDBOX/up/GAME.ARC" | tail -n 2)
  expect_eq "$out" $'Line one\r\nLine two\r' "without DIZFILE" || return 1
  expect_no_file "$SANDBOX/misc/FILE_ID.DIZ"
}

test_velmor_check_says_when_dizfile_cannot_be_written() {
  local out
  diz_cfg
  echo "DIZFILE $SANDBOX/nowhere/FILE_ID.DIZ" >>"$SANDBOX/VELMOR.CFG"
  out=$(cd "$SANDBOX" && "$VELMOR" --check)
  expect_eq "$?" 1 status || return 1
  [[ $out == *"error: DIZFILE $SANDBOX/nowhere/FILE_ID.DIZ: its directory $SANDBOX/nowhere does not exist, so no description can be written"* ]] ||
    fail "no finding: $out"
}
