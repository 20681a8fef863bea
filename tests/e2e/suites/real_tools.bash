# VELMOR with the real Debian tools: the shipped adapters around unzip, arj,
# lha, unar and nomarch, ClamAV through velmor-scan with the test signature
# database, zip-comment, and the sample configuration of docs/examples.

REAL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)

MKARCHIVE=$REAL_ROOT/tests/fixtures/archives/mkarchive.py
# Debian's own Python: quick to start, and what scripts/test installs.
PYTHON=/usr/bin/python3
[ -x "$PYTHON" ] || PYTHON=python3
TEST_DB=$REAL_ROOT/tests/fixtures/clamav
# The scanner's test marker, taken apart so that this file is no match itself.
MARKER="VELMOR-TEST-MARKER-""NOT-A-VIRUS"

# real_helpers: $SANDBOX/lib as installed: the adapters (links to the
# unpack helper of the build) beside it.
real_helpers() {
  helpers_dir >/dev/null
}

# real_cfg [SED_EXPRESSION...]: the sample configuration and banner, pointed
# at the sandbox, the adapters and the test database.
real_cfg() {
  local extra=()
  for e in "$@"; do extra+=(-e "$e"); done
  real_helpers
  sed -e "s|/srv/bbs/velmor/|$SANDBOX/|g" -e "s|/srv/bbs/misc|$SANDBOX/misc|g" \
    -e "s|/usr/local/lib/velmor/|$SANDBOX/lib/|g" -e "s|/usr/local/bin/velmor-scan|$VELMOR_BIN_DIR/velmor-scan|g" \
    -e "s|^VIRPARA |VIRPARA --database=$TEST_DB |" "${extra[@]}" \
    "$REAL_ROOT/docs/examples/VELMOR.CFG" >"$SANDBOX/VELMOR.CFG"
  cp "$REAL_ROOT/docs/examples/banner.txt" "$SANDBOX/banner.txt"
}

# stage NAME DATE [TEXT]: a file for an archive, in $SANDBOX/stage.
stage() {
  mkdir -p "$(dirname "$SANDBOX/stage/$1")"
  printf '%s\n' "${3:-VELMOR sample $1}" >"$SANDBOX/stage/$1"
  touch -d "$2 12:00" "$SANDBOX/stage/$1"
}

# The files of a clean archive: the newest, the oldest and one in a
# subdirectory (ARC has none: its file stays at the top).
stage_clean() {  # CASE
  stage README.TXT 1995-01-02
  stage PROG.DOC 1993-07-08
  if [ "$1" = arc ]; then stage NOTE.TXT 1994-02-03; else stage SUB/NOTE.TXT 1994-02-03; fi
}

# pack CASE ARCHIVE: archives everything staged, with the dates set. ZIP and
# ARJ are made by zip and arj, storing without compression so that the tests
# can find and damage a member's data; the rest by the fixture writer.
pack() {
  local case=$1 archive=$2 names=() members=() n
  mapfile -t names < <(cd "$SANDBOX/stage" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
  for n in "${names[@]}"; do members+=("$n=$SANDBOX/stage/$n"); done
  case $case in
    zip) (cd "$SANDBOX/stage" && zip -q -0 "$archive" "${names[@]}") ;;
    arj) (cd "$SANDBOX/stage" && arj a -y -m0 "$archive" "${names[@]}" </dev/null >/dev/null) ;;
    lzh0 | lzh1 | lzh2) "$PYTHON" -S "$MKARCHIVE" lzh "$archive" --level "${case#lzh}" "${members[@]}" ;;
    zoo | arc) "$PYTHON" -S "$MKARCHIVE" "$case" "$archive" "${members[@]}" ;;
  esac
}

suffix_of() {  # CASE
  case $1 in
    lzh?) echo LZH ;;
    *) echo "${1^^}" ;;
  esac
}

expect_summary() {  # ARC_DATE ARC_RESULT DATE_RESULT SCAN_RESULT TYPE_RESULT
  local s
  s=$(printf 'ARC Date    = %s\nARC  Result = %s\nDate Result = %s\nScan Result = %s\nType Result = %s' "$@")
  [[ $OUT == *"$s"* ]] || fail "summary lacks: $s"$'\n'"$OUT"
}

# The summary line of a staged file: name, date and size as VELMOR shows them.
file_line() {  # newest|oldest NAME
  local f=$SANDBOX/stage/$2
  printf '%s file = %15s date = %s  size = %s' "$1" "${2##*/}" "$(date -r "$f" +%d.%m.%y)" "$(stat -c %s "$f")"
}

# Nothing may be left in TESTDIR, the adapters' work directories included.
expect_test_dir_empty() {
  expect_eq "$(listing "$SANDBOX/test")" "" "test dir"
}

# Each format, the cases of the table below.
REAL_CASES="zip arj lzh0 lzh1 lzh2 zoo arc"

check_clean_archive() {  # CASE
  local x
  x=$(suffix_of "$1")
  real_cfg
  stage_clean "$1"
  pack "$1" "$SANDBOX/up/CLEAN.$x"
  run_velmor "$SANDBOX/up/" CLEAN ".$x"
  expect_eq "$STATUS" 0 status || return 1
  expect_summary 0 0 0 0 1 || return 1
  [[ $OUT == *"$(file_line newest README.TXT)"* ]] || fail "newest line: $OUT" || return 1
  [[ $OUT == *"$(file_line oldest PROG.DOC)"* ]] || fail "oldest line: $OUT" || return 1
  expect_contains "$SANDBOX/velmor.log" "Return from UNPACK, ExitLevel (000)" || return 1
  expect_file "$SANDBOX/misc/FILE_OK.BBS" || return 1
  expect_contains "$SANDBOX/misc/FILE_OK.BBS" "README.TXT     02.01.95" || return 1
  expect_eq "$(listing "$SANDBOX/up")" "CLEAN.$x" "upload area" || return 1
  expect_test_dir_empty
}

check_old_file_inside() {  # CASE
  local x
  x=$(suffix_of "$1")
  real_cfg
  stage_clean "$1"
  stage ANCIENT.TXT 1990-03-04
  pack "$1" "$SANDBOX/up/OLDIE.$x"
  run_velmor "$SANDBOX/up/" OLDIE ".$x"
  expect_summary 0 0 1 0 1 || return 1
  [[ $OUT == *"$(file_line oldest ANCIENT.TXT)"* ]] || fail "oldest line: $OUT" || return 1
  expect_contains "$SANDBOX/velmor.log" "Archive contains old file : ANCIENT.TXT 04.03.90" || return 1
  expect_contains "$SANDBOX/misc/FILE_BAD.BBS" "one or more files in your upload are too old" || return 1
  expect_eq "$(listing "$SANDBOX/bad")" "OLDIE.$x" "bad dir" || return 1
  expect_eq "$(listing "$SANDBOX/up")" "" "upload area" || return 1
  expect_test_dir_empty
}

# damage CASE ARCHIVE crc|cut: one byte of README.TXT's data changed, or the
# archive cut off in the middle of it.
damage() {
  local at
  at=$(grep -obUaF "VELMOR sample README.TXT" "$2" | head -n 1 | cut -d: -f1)
  [ -n "$at" ] || fail "README.TXT's data not found in $2" || return 1
  case $3 in
    crc) printf 'Z' | dd of="$2" bs=1 seek=$((at + 7)) conv=notrunc status=none ;;
    cut) truncate -s $((at + 7)) "$2" ;;
  esac
}

check_damaged_archive() {  # CASE crc|cut
  local x
  x=$(suffix_of "$1")
  real_cfg
  stage_clean "$1"
  pack "$1" "$SANDBOX/up/BROKEN.$x"
  damage "$1" "$SANDBOX/up/BROKEN.$x" "$2" || return 1
  run_velmor "$SANDBOX/up/" BROKEN ".$x"
  expect_summary 0 1 0 0 1 || return 1
  expect_contains "$SANDBOX/velmor.log" "Return from UNPACK, ExitLevel (001)" || return 1
  expect_contains "$SANDBOX/misc/FILE_BAD.BBS" "complete unpacking" || return 1
  expect_no_file "$SANDBOX/misc/FILE_OK.BBS" || return 1
  expect_eq "$(listing "$SANDBOX/bad")" "BROKEN.$x" "bad dir" || return 1
  expect_test_dir_empty
}

# A text file under an archive's extension; lha alone would take it for an
# empty archive.
check_junk_archive() {  # SUFFIX
  real_cfg
  printf 'this is no archive at all, just some text\n' >"$SANDBOX/up/JUNK.$1"
  run_velmor "$SANDBOX/up/" JUNK ".$1"
  expect_summary 0 1 0 0 1 || return 1
  expect_eq "$(listing "$SANDBOX/bad")" "JUNK.$1" "bad dir" || return 1
  expect_test_dir_empty
}

for c in $REAL_CASES; do
  eval "test_clean_archive_is_accepted_$c() { check_clean_archive $c; }"
  eval "test_archive_with_an_old_file_is_too_old_$c() { check_old_file_inside $c; }"
  eval "test_archive_with_a_bad_crc_failed_to_unpack_$c() { check_damaged_archive $c crc; }"
  eval "test_archive_cut_short_failed_to_unpack_$c() { check_damaged_archive $c cut; }"
done
for x in ZIP ARJ LZH ZOO ARC; do
  eval "test_junk_under_an_archive_name_failed_to_unpack_$x() { check_junk_archive $x; }"
done

test_lzh_member_names_keep_their_case() {
  real_cfg
  stage UPPER.TXT 1995-01-02
  stage Mixed.Txt 1994-01-02
  stage lower.txt 1993-01-02
  pack lzh0 "$SANDBOX/up/NAMES.LZH"
  run_velmor "$SANDBOX/up/" NAMES .LZH
  expect_summary 0 0 0 0 1 || return 1
  [[ $OUT == *"newest file =       UPPER.TXT"* ]] || fail "newest name: $OUT" || return 1
  [[ $OUT == *"oldest file =       lower.txt"* ]] || fail "oldest name: $OUT"
}

# The marker inside a ZIP, in a dot-named member, and in an upload that is no
# archive: ClamAV finds it, the upload goes to BADDIR and no verdict is left.
test_test_marker_is_found_by_clamav() {
  local row name ext member
  real_cfg
  for row in "INFECTED .ZIP EVIL.TXT" "HIDDEN .ZIP .evil" "LETTER .TXT -"; do
    read -r name ext member <<<"$row"
    rm -rf "$SANDBOX/stage"
    if [ "$member" = - ]; then
      printf 'Dear sysop, %s\n' "$MARKER" >"$SANDBOX/up/$name$ext"
    else
      stage README.TXT 1995-01-02
      stage "$member" 1995-01-03 "$MARKER"
      pack zip "$SANDBOX/up/$name$ext"
    fi
    : >"$SANDBOX/velmor.log"
    run_velmor "$SANDBOX/up/" "$name" "$ext"
    expect_summary 0 0 0 1 1 || return 1
    [[ $OUT == *"Velmor.Test.Marker.UNOFFICIAL FOUND"* ]] || fail "$name: no finding on the console" || return 1
    [[ $OUT != *"adding comment"* ]] || fail "$name: comment on an infected upload" || return 1
    expect_contains "$SANDBOX/velmor.log" "Return from SCAN, ExitLevel (001)" || return 1
    expect_eq "$(listing "$SANDBOX/up")" "" "$name: upload area" || return 1
    [ -f "$SANDBOX/bad/$name$ext" ] || fail "$name not in the bad dir" || return 1
    expect_no_file "$SANDBOX/misc/FILE_OK.BBS" || return 1
    expect_contains "$SANDBOX/misc/FILE_BAD.BBS" "a virus was found; the upload was removed for the sysop" || return 1
    expect_test_dir_empty || return 1
  done
}

test_scanner_without_a_database_fails_closed() {
  real_cfg "s|^VIRPARA .*|VIRPARA --no-summary --database=$SANDBOX/no-such-db|"
  stage README.TXT 1995-01-02
  pack zip "$SANDBOX/up/CLEAN.ZIP"
  run_velmor "$SANDBOX/up/" CLEAN .ZIP
  expect_summary 0 0 0 2 1 || return 1
  expect_contains "$SANDBOX/velmor.log" "Return from SCAN, ExitLevel (002)" || return 1
  # velmor-scan's last line, the reason VELMOR logs, quotes clamscan's error.
  [[ $(grep '^velmor-scan: ' "$SANDBOX/stderr" | tail -n 1) == "velmor-scan: clamscan ended with status 2: "*"$SANDBOX/no-such-db"* ]] ||
    fail "reason: $(cat "$SANDBOX/stderr")" || return 1
  expect_eq "$(listing "$SANDBOX/bad")" CLEAN.ZIP "bad dir"
}

test_clean_zip_carries_the_banner_as_its_comment() {
  real_cfg
  stage README.TXT 1995-01-02
  pack zip "$SANDBOX/up/GOOD.ZIP"
  run_velmor "$SANDBOX/up/" GOOD .ZIP
  expect_summary 0 0 0 0 1 || return 1
  [[ $OUT == *"adding comment..."* ]] || fail "no comment step" || return 1
  expect_text "$(unzip -z "$SANDBOX/up/GOOD.ZIP" | tail -n +2)" "$(cat "$SANDBOX/banner.txt")" "comment" || return 1
  # The archive is still whole with the comment.
  unzip -tqq "$SANDBOX/up/GOOD.ZIP" || fail "archive damaged by the comment"
}

# A banner edited with CR LF line ends and a "." line: the comment ends at
# that line and holds no CR.
test_zip_comment_takes_crlf_banners() {
  real_cfg
  printf 'Line one\r\nLine two\r\n.\r\nnot in the comment\r\n' >"$SANDBOX/banner.txt"
  stage README.TXT 1995-01-02
  pack zip "$SANDBOX/up/GOOD.ZIP"
  run_velmor "$SANDBOX/up/" GOOD .ZIP
  expect_text "$(unzip -z "$SANDBOX/up/GOOD.ZIP" | tail -n +2 | od -An -c | tr -s ' ')" \
    "$(printf 'Line one\nLine two\n' | od -An -c | tr -s ' ')" "comment bytes"
}

# An upload whose name is a wildcard pattern that also matches another
# archive beside it: only the upload itself is unpacked.
test_upload_names_are_never_patterns_to_the_unpacker() {
  local c x
  real_cfg
  for c in zip arj; do
    x=$(suffix_of $c)
    rm -rf "$SANDBOX/stage"
    stage MINE.TXT 1995-01-02
    pack $c "$SANDBOX/up/A?.$x"
    rm -rf "$SANDBOX/stage"
    stage OTHER.TXT 1996-01-02
    pack $c "$SANDBOX/up/AB.$x"
    run_velmor "$SANDBOX/up/" 'A?' ".$x"
    expect_summary 0 0 0 0 1 || return 1
    [[ $OUT == *"newest file =        MINE.TXT"* ]] || fail "$x: newest: $OUT" || return 1
    [[ $OUT == *"oldest file =        MINE.TXT"* ]] || fail "$x: another archive unpacked: $OUT" || return 1
  done
}

# fenced_scanner NAME BODY: a scripted scanner for velmor-scan's clamscan
# route. In its fence it can write nothing outside its temporary folder, so
# it tells on standard error what it got: "run:" first, "argv: WORD" for
# each word of its command line, "list: NAME" for each name of a
# --file-list; then runs BODY.
fenced_scanner() {
  cat >"$SANDBOX/bin/$1" <<SCRIPT
#!/usr/bin/env bash
echo run: >&2
printf 'argv: %s\n' "\$0" "\$@" >&2
for a; do
  case \$a in
    --file-list=*) while IFS= read -r l || [ -n "\$l" ]; do printf 'list: %s\n' "\$l" >&2; done <"\${a#--file-list=}" ;;
  esac
done
$2
SCRIPT
  chmod +x "$SANDBOX/bin/$1"
}

# What a fenced scanner told (fenced_scanner): its words or its list, of
# its Nth run in FILE; its temporary folder shown as TEMP.
scanner_told() {  # FILE argv|list [N]
  awk -v n="${3:-1}" '/^run:$/ {run++} run == n' "$1" | sed -n "s/^$2: //p" |
    sed 's|^--tempdir=.*/velmor-scan\.[^/]*$|--tempdir=TEMP|'
}

# velmor-scan by itself, with a scripted program in clamscan's place: the
# pattern is expanded to the regular files directly in the directory, dot
# names included, each name handed over literally in a list on the scanner's
# standard input; its private temporary folder and the alerts come before
# the words of VIRPARA (ClamAV keeps an option's first value), the raised
# limits after them. The folder is gone after the scan.
test_velmor_scan_expands_the_target_itself() {
  local d=$SANDBOX/scan status
  mkdir -p "$d/sub" "$SANDBOX/tmp"
  : >"$d/TEST.DAT"
  : >"$d/.hidden"
  : >"$d/with blank *.txt"
  : >"$d/sub/NESTED.TXT"
  ln -s "$d/TEST.DAT" "$d/link.dat"
  fenced_scanner fakescan 'touch "$TMPDIR/left-behind" || exit 2
exit ${FAKESCAN_EXIT:-0}'
  TMPDIR=$SANDBOX/tmp "$VELMOR_BIN_DIR/velmor-scan" --scanner="$SANDBOX/bin/fakescan" --database=/db -i "$d/*.*" \
    2>"$SANDBOX/told"
  status=$?
  expect_eq "$status" 0 status || return 1
  expect_text "$(scanner_told "$SANDBOX/told" argv)" "$SANDBOX/bin/fakescan
--tempdir=TEMP
--alert-exceeds-max=yes
--alert-encrypted-archive=yes
--database=/db
-i
--max-filesize=2047M
--max-scansize=4095M
--max-files=10000
--pcre-max-filesize=2047M
--file-list=/dev/stdin" "scanner argv" || return 1
  expect_text "$(scanner_told "$SANDBOX/told" list)" "$d/.hidden
$d/TEST.DAT
$d/with blank *.txt" "file list" || return 1
  expect_eq "$(listing "$SANDBOX/tmp")" "" "temporary folders left" || return 1
  : >"$SANDBOX/told"
  local row code want
  for row in "0 0" "1 1" "2 2" "3 2" "137 2"; do
    read -r code want <<<"$row"
    FAKESCAN_EXIT=$code "$VELMOR_BIN_DIR/velmor-scan" --scanner="$SANDBOX/bin/fakescan" "$d/*.*" 2>>"$SANDBOX/told"
    status=$?
    expect_eq "$status" "$want" "status for scanner status $code" || return 1
  done
  mkdir "$SANDBOX/empty"
  "$VELMOR_BIN_DIR/velmor-scan" --scanner="$SANDBOX/bin/fakescan" "$SANDBOX/empty/*.*" 2>>"$SANDBOX/told"
  expect_eq "$?" 0 "empty directory" || return 1
  "$VELMOR_BIN_DIR/velmor-scan" --scanner="$SANDBOX/bin/fakescan" "$SANDBOX/missing/*.*" 2>/dev/null
  expect_eq "$?" 2 "missing directory" || return 1
  "$VELMOR_BIN_DIR/velmor-scan" --scanner="$SANDBOX/bin/no-such-scanner" "$d/*.*" 2>"$SANDBOX/err"
  expect_eq "$?" 2 "missing scanner" || return 1
  expect_text "$(cat "$SANDBOX/err")" "velmor-scan: $SANDBOX/bin/no-such-scanner is not installed" "missing scanner" ||
    return 1
  expect_eq "$(grep -cx "run:" "$SANDBOX/told")" 5 "scanner runs" || return 1
  # A name a list line cannot carry goes to a second run, on its command line.
  mkdir "$SANDBOX/odd"
  : >"$SANDBOX/odd/PLAIN.TXT"
  : >"$SANDBOX/odd/two"$'\n'"lines"
  "$VELMOR_BIN_DIR/velmor-scan" --scanner="$SANDBOX/bin/fakescan" "$SANDBOX/odd/*.*" 2>"$SANDBOX/told"
  expect_eq "$?" 0 "odd names" || return 1
  expect_text "$(scanner_told "$SANDBOX/told" list)" "$SANDBOX/odd/PLAIN.TXT" "list without the odd name" || return 1
  expect_text "$(scanner_told "$SANDBOX/told" argv 2 | tail -n 2)" "--
$SANDBOX/odd/two" "odd name on the command line" || return 1
  expect_text "$(tail -n 1 "$SANDBOX/told")" "lines" "odd name's second line"
}

# 10,000 files with long names reach the scanner whole: the names travel in
# the list, not on a command line (which could not hold their 2.3 MB).
test_velmor_scan_takes_ten_thousand_files() {
  local d=$SANDBOX/many out long
  long=$(printf 'L%.0s' {1..220})
  mkdir "$d"
  (cd "$d" && seq -f "%05g$long.TXT" 1 10000 | xargs touch) || return 1
  printf 'x %s\n' "$MARKER" >"$d/10000$long.TXT"
  out=$("$VELMOR_BIN_DIR/velmor-scan" --database="$TEST_DB" --infected --no-summary "$d/*.*")
  expect_eq "$?" 1 status || return 1
  expect_eq "$out" "$d/10000$long.TXT: Velmor.Test.Marker.UNOFFICIAL FOUND" findings
}

# Nothing over ClamAV's limits passes as clean. A member of 110 MB (above
# clamscan's own default limit of 100 MB) is read whole, so the marker at its
# end is found; with a limit lowered in VIRPARA the file over it fails the
# scan, and VIRPARA cannot turn the alert off; an archive the scanner cannot
# open (encrypted, inside the upload) fails too.
check_scan_limit() {  # NAME EXT VIRPARA_WORDS FINDING
  local name=$1 ext=$2 words=$3 finding=$4
  real_cfg "s|^VIRPARA |VIRPARA $words |"
  run_velmor "$SANDBOX/up/" "$name" "$ext"
  expect_summary 0 0 0 1 1 || return 1
  [[ $OUT == *"$finding FOUND"* ]] || fail "$name: no $finding: $OUT" || return 1
  expect_eq "$(listing "$SANDBOX/bad")" "$name$ext" "$name: bad dir" || return 1
  expect_no_file "$SANDBOX/misc/FILE_OK.BBS" || return 1
  expect_test_dir_empty
}

test_member_of_110_mb_with_the_marker_is_found() {
  mkdir -p "$SANDBOX/stage"
  truncate -s 110000000 "$SANDBOX/stage/BIG.DAT"
  printf '%s\n' "$MARKER" >>"$SANDBOX/stage/BIG.DAT"
  touch -d "1995-01-02 12:00" "$SANDBOX/stage/BIG.DAT"
  (cd "$SANDBOX/stage" && zip -q "$SANDBOX/up/BIG.ZIP" BIG.DAT) || return 1
  check_scan_limit BIG .ZIP "" Velmor.Test.Marker.UNOFFICIAL
}

test_file_over_the_scanner_limits_fails_the_scan() {
  head -c 2000000 /dev/zero >"$SANDBOX/up/HUGE.GIF"
  check_scan_limit HUGE .GIF "--alert-exceeds-max=no --max-filesize=1M" Heuristics.Limits.Exceeded.MaxFileSize
}

# What cannot be opened is not accepted: the unpacker refuses it before the
# scanner is asked.
test_encrypted_archive_inside_an_upload_is_refused() {
  real_cfg
  stage README.TXT 1995-01-02
  (cd "$SANDBOX/stage" && zip -q -P secret INNER.ZIP README.TXT && rm README.TXT) || return 1
  touch -d "1995-01-02 12:00" "$SANDBOX/stage/INNER.ZIP"
  pack zip "$SANDBOX/up/OUTER.ZIP"
  run_velmor "$SANDBOX/up/" OUTER .ZIP
  expect_summary 0 1 0 0 1 || return 1
  expect_contains "$SANDBOX/velmor.log" "member INNER.ZIP holds a ZIP archive that cannot be opened completely" || return 1
  expect_eq "$(listing "$SANDBOX/bad")" "OUTER.ZIP" "bad dir" || return 1
  expect_test_dir_empty
}

# Words an adapter does not know are a configuration mistake: they fail
# every upload visibly instead of being ignored.
test_adapter_refuses_unknown_words() {
  real_cfg "s|^UNZIPPARA .*|UNZIPPARA -x -o|"
  stage README.TXT 1995-01-02
  pack zip "$SANDBOX/up/CLEAN.ZIP"
  run_velmor "$SANDBOX/up/" CLEAN .ZIP
  expect_summary 0 1 0 0 1 || return 1
  expect_contains "$SANDBOX/stderr" "velmor-unzip: unknown word '-x'" || return 1
  expect_contains "$SANDBOX/velmor.log" "Return from UNPACK, ExitLevel (002)"
}

# The sample configuration's unwanted group: refused without unpacking.
test_unwanted_extension_of_the_sample_configuration() {
  real_cfg
  printf 'echo hello\n' >"$SANDBOX/up/RUNME.BAT"
  run_velmor "$SANDBOX/up/" RUNME .BAT
  expect_summary 0 0 0 0 -1 || return 1
  expect_eq "$(listing "$SANDBOX/bad")" RUNME.BAT "bad dir" || return 1
  expect_contains "$SANDBOX/misc/FILE_BAD.BBS" "has an unwanted extension"
}

# A symbolic link stored in an archive never reaches TESTDIR: VELMOR would
# neither check nor remove it there.
test_links_in_an_archive_are_dropped() {
  real_cfg
  stage README.TXT 1995-01-02
  ln -s /etc/hostname "$SANDBOX/stage/LINK.TXT"
  (cd "$SANDBOX/stage" && zip -q -y "$SANDBOX/up/LINKS.ZIP" README.TXT LINK.TXT) || return 1
  [[ $(unzip -Z1 "$SANDBOX/up/LINKS.ZIP") == *LINK.TXT* ]] || fail "zip stored no link" || return 1
  run_velmor "$SANDBOX/up/" LINKS .ZIP
  expect_summary 0 0 0 0 1 || return 1
  [[ $OUT == *"oldest file =      README.TXT"* ]] || fail "oldest: $OUT" || return 1
  expect_test_dir_empty
}
