# Hostile and broken archives against the real adapters and tools: members
# that would hide one another, bombs, archives that lie about their sizes,
# many members, volumes of a set, the wrong kind under an extension, cuts.
# Each case says what VELMOR must do; none may leave files in TESTDIR.

# The helpers of the real tools' suite: real_cfg, stage, pack, expect_summary...
# shellcheck source=real_tools.bash
source "$(dirname "${BASH_SOURCE[0]}")/real_tools.bash"
unset -f $(declare -F | awk '$3 ~ /^test_/ {print $3}')

# pack_paths CASE ARCHIVE: like pack, which keeps the stage's folders in
# every format that has them; ARC has none, so there the same name twice.
pack_paths() {
  if [ "$1" != arc ]; then
    pack "$@"
    return
  fi
  local archive=$2 names=() members=() n
  mapfile -t names < <(cd "$SANDBOX/stage" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
  for n in "${names[@]}"; do members+=("${n##*/}=$SANDBOX/stage/$n"); done
  "$PYTHON" -S "$MKARCHIVE" arc "$archive" "${members[@]}"
}

# adapter_of SUFFIX: the installed-like adapter for an extension.
adapter_of() { echo "$SANDBOX/lib/velmor-un${1,,}"; }

# A member named like another in another folder: both are checked. The
# marker's copy comes first; flattening used to keep only the later one.
# ARC has no folders, so its two members share a path: the tool keeps one
# and the adapter refuses the archive.
HIDDEN_CASES="zip:scan arj:scan lzh1:scan lzh2:scan zoo:scan arc:refused"

check_hidden_member() {  # CASE EXPECTATION
  local x
  x=$(suffix_of "$1")
  real_cfg
  stage a/EVIL.COM 1995-01-02 "$MARKER"
  stage b/EVIL.COM 1995-01-03 "harmless"
  pack_paths "$1" "$SANDBOX/up/HIDE.$x"
  run_velmor "$SANDBOX/up/" HIDE ".$x"
  case $2 in
    scan)
      expect_summary 0 0 0 1 1 || return 1
      [[ $OUT == *"Velmor.Test.Marker.UNOFFICIAL FOUND"* ]] || fail "no finding: $OUT" || return 1
      ;;
    refused) expect_summary 0 1 0 0 1 || return 1 ;;
  esac
  expect_no_file "$SANDBOX/misc/FILE_OK.BBS" || return 1
  expect_eq "$(listing "$SANDBOX/bad")" "HIDE.$x" "bad dir" || return 1
  expect_test_dir_empty
}

# The same against the date check: a 1985 file behind a 2020 one.
check_hidden_old_file() {  # CASE EXPECTATION
  local x
  x=$(suffix_of "$1")
  real_cfg
  stage a/OLD.TXT 1985-06-07
  stage b/OLD.TXT 2020-06-07
  pack_paths "$1" "$SANDBOX/up/DATES.$x"
  run_velmor "$SANDBOX/up/" DATES ".$x"
  case $2 in
    scan)
      expect_summary 0 0 1 0 1 || return 1
      expect_contains "$SANDBOX/velmor.log" "Archive contains old file : OLD.TXT 07.06.85" || return 1
      [[ $OUT == *"newest file =       OLD~1.TXT date = 07.06.20"* ]] || fail "newest: $OUT" || return 1
      ;;
    refused) expect_summary 0 1 0 0 1 || return 1 ;;
  esac
  expect_eq "$(listing "$SANDBOX/bad")" "DATES.$x" "bad dir" || return 1
  expect_test_dir_empty
}

for c in $HIDDEN_CASES; do
  eval "test_hidden_member_is_scanned_${c%%:*}() { check_hidden_member ${c%%:*} ${c#*:}; }"
  eval "test_hidden_old_file_is_dated_${c%%:*}() { check_hidden_old_file ${c%%:*} ${c#*:}; }"
done

# An archive of the wrong kind under an extension, a part of a volume set,
# an archive cut at a member boundary: refused by the adapter alone.
# Rows: NAME SUFFIX HOW-IT-IS-MADE
refuse_rows() {
  cat <<'ROWS'
zip-as-zoo ZOO zip
zip-as-arj ARJ zip
zip-as-lzh LZH zip
zip-as-arc ARC zip
arj-as-zip ZIP arj
lzh-cut-between-members LZH lzhcut
arj-first-volume ARJ arjvol1
arj-second-volume ARJ arjvol2
zip-split-last-part ZIP zipsplit
zip-split-first-part ZIP zipsplit1
ROWS
}

make_refusable() {  # HOW ARCHIVE
  local how=$1 archive=$2 dir=$SANDBOX/make
  rm -rf "$dir"
  mkdir -p "$dir"
  head -c 150000 /dev/urandom >"$dir/BIG.DAT"
  printf 'small\n' >"$dir/A.TXT"
  printf 'other\n' >"$dir/B.TXT"
  case $how in
    zip) (cd "$dir" && zip -q x.zip A.TXT B.TXT) && mv "$dir/x.zip" "$archive" ;;
    arj) (cd "$dir" && arj a -y x.arj A.TXT B.TXT </dev/null >/dev/null) && mv "$dir/x.arj" "$archive" ;;
    lzhcut)
      "$PYTHON" -S "$MKARCHIVE" lzh "$dir/x.lzh" A.TXT="$dir/A.TXT" B.TXT="$dir/B.TXT"
      # The first member alone: header (its length byte + 2) and 6 bytes.
      head -c $(($(od -An -tu1 -N1 "$dir/x.lzh") + 2 + 6)) "$dir/x.lzh" >"$archive"
      ;;
    arjvol1 | arjvol2)
      (cd "$dir" && arj a -y -v60k -m0 x.arj BIG.DAT A.TXT </dev/null >/dev/null)
      if [ "$how" = arjvol1 ]; then mv "$dir/x.arj" "$archive"; else mv "$dir/x.a01" "$archive"; fi
      ;;
    zipsplit | zipsplit1)
      (cd "$dir" && zip -q -0 -s 64k x.zip BIG.DAT A.TXT)
      if [ "$how" = zipsplit ]; then mv "$dir/x.zip" "$archive"; else mv "$dir/x.z01" "$archive"; fi
      ;;
  esac
}

test_wrong_kind_volumes_and_cuts_are_refused() {
  local name x how status
  real_helpers
  while read -r name x how; do
    make_refusable "$how" "$SANDBOX/up/$name.$x" || fail "$name: not made" || return 1
    mkdir -p "$SANDBOX/test/$name"
    (cd "$SANDBOX/test/$name" && "$(adapter_of "$x")" -q "$SANDBOX/up/$name.$x" 2>"$SANDBOX/err.$name")
    status=$?
    expect_eq "$status" 1 "$name: status" || return 1
    [ -s "$SANDBOX/err.$name" ] || fail "$name: no reason given" || return 1
    expect_eq "$(listing "$SANDBOX/test/$name")" "" "$name: test dir" || return 1
  done < <(refuse_rows)
  expect_contains "$SANDBOX/err.arj-first-volume" "a volume of a multi-volume ARJ archive" || return 1
  expect_contains "$SANDBOX/err.zip-as-zoo" "not a ZOO archive" || return 1
  expect_contains "$SANDBOX/err.lzh-cut-between-members" "no end mark after the last member"
}

# A 50 MB member that packs to a few kilobytes, on a TESTDIR of 8 MB: the
# limit in the listing refuses it before anything is written; with a limit
# above the file system's room the tool fails on the full disk. Either way
# the upload is refused and nothing is left. The mount lives in a mount
# namespace of its own, so it goes whatever happens.
test_bomb_on_a_small_test_directory_is_refused() {
  local para
  real_cfg
  head -c 50000000 /dev/zero >"$SANDBOX/ZEROS.DAT"
  (cd "$SANDBOX" && zip -q -9 up/BOMB.ZIP ZEROS.DAT) || return 1
  for para in "-q --max-bytes=10000000" "-q"; do
    real_cfg "s|^UNZIPPARA .*|UNZIPPARA $para|"
    : >"$SANDBOX/velmor.log"
    OUT=$(cd "$SANDBOX" && unshare -m sh -c 'mount -t tmpfs -o size=8m velmor-test "$1/test" || exit 99
      "$2" "$1/up/" BOMB .ZIP; df -k "$1/test" | tail -n 1 >"$1/df"; ls -A "$1/test" >"$1/left"' sh "$SANDBOX" "$VELMOR" \
      2>"$SANDBOX/stderr")
    expect_summary 0 1 0 0 1 || return 1
    expect_eq "$(cat "$SANDBOX/left")" "" "$para: test dir" || return 1
    expect_eq "$(awk '{print $3}' "$SANDBOX/df")" 0 "$para: KiB used on the test dir" || return 1
    expect_eq "$(listing "$SANDBOX/bad")" BOMB.ZIP "$para: bad dir" || return 1
    mv "$SANDBOX/bad/BOMB.ZIP" "$SANDBOX/up/"
  done
  expect_contains "$SANDBOX/velmor.log" "Return from UNPACK, ExitLevel (001)"
}

# A ZIP whose listing says 1,000 bytes while the member inflates to 20 MB:
# the tool is stopped at the 2 MB limit, the upload refused, nothing left.
test_archive_that_lies_about_its_size_is_stopped_at_the_limit() {
  real_cfg "s|^UNZIPPARA .*|UNZIPPARA --max-bytes=2000000|"
  head -c 20000000 /dev/zero >"$SANDBOX/LIAR.DAT"
  (cd "$SANDBOX" && zip -q -9 up/LIAR.ZIP LIAR.DAT) || return 1
  # Both the local and the central header claim 1,000 bytes.
  "$PYTHON" -S - "$SANDBOX/up/LIAR.ZIP" <<'PY'
import struct, sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
struct.pack_into("<I", data, 22, 1000)
cd = data.find(b"PK\x01\x02")
struct.pack_into("<I", data, cd + 24, 1000)
open(path, "wb").write(data)
PY
  run_velmor "$SANDBOX/up/" LIAR .ZIP
  expect_summary 0 1 0 0 1 || return 1
  grep -qE 'stopped|bytes' "$SANDBOX/stderr" || fail "no reason: $(cat "$SANDBOX/stderr")" || return 1
  expect_eq "$(listing "$SANDBOX/bad")" LIAR.ZIP "bad dir" || return 1
  expect_test_dir_empty
}

# An archive at the default member limit passes through VELMOR and the real
# scanner; one member more is refused before unpacking.
test_ten_thousand_members_are_accepted_one_more_is_refused() {
  local d=$SANDBOX/many
  real_cfg
  mkdir -p "$d"
  (cd "$d" && seq -f 'F%05g.TXT' 1 10000 | xargs touch -d '1995-01-02 12:00') || return 1
  (cd "$d" && find . -name '*.TXT' | zip -q -0 "$SANDBOX/up/MANY.ZIP" -@) || return 1
  run_velmor "$SANDBOX/up/" MANY .ZIP
  expect_eq "$STATUS" 0 status || return 1
  expect_summary 0 0 0 0 1 || return 1
  expect_file "$SANDBOX/misc/FILE_OK.BBS" || return 1
  expect_test_dir_empty || return 1
  touch -d '1995-01-02 12:00' "$d/F10001.TXT"
  (cd "$d" && zip -q -0 "$SANDBOX/up/MANY.ZIP" F10001.TXT) || return 1
  run_velmor "$SANDBOX/up/" MANY .ZIP
  expect_summary 0 1 0 0 1 || return 1
  expect_contains "$SANDBOX/stderr" "the archive lists more than 10000 members (--max-files)" || return 1
  expect_test_dir_empty
}

# A member that stores no date (an LZH header with date 0, which lhasa
# leaves at "now") is dated by the upload's own date.
test_member_without_a_date_gets_the_archives_date() {
  real_cfg
  "$PYTHON" -S - "$SANDBOX/up/NODATE.LZH" "$MKARCHIVE" <<'PY'
import importlib.util, struct, sys
found = importlib.util.spec_from_file_location("mkarchive", sys.argv[2])
mk = importlib.util.module_from_spec(found)
found.loader.exec_module(mk)
data = b"no date\n"
body = (b"-lh0-" + struct.pack("<IIHHBBB", len(data), len(data), 0, 0, 0x20, 0, 9) + b"UNDATED.T"
        + struct.pack("<H", mk.crc16(data)))
open(sys.argv[1], "wb").write(bytes([len(body), sum(body) & 0xFF]) + body + data + b"\0")
PY
  touch -d '1996-03-04 12:00' "$SANDBOX/up/NODATE.LZH"
  run_velmor "$SANDBOX/up/" NODATE .LZH
  expect_summary 0 0 0 0 1 || return 1
  [[ $OUT == *"newest file =       UNDATED.T date = 04.03.96"* ]] || fail "date: $OUT"
}

# An adapter stopped at the time limit while its tool hangs: the tool goes
# with it, the adapter removes its work directory, the upload is refused.
test_adapter_stopped_at_the_time_limit_leaves_nothing() {
  local row c tool x
  for row in zip:unzip lzh1:lhasa; do
    c=${row%%:*} tool=${row#*:} x=$(suffix_of "${row%%:*}")
    rm -rf "$SANDBOX"/{up,test,bad,misc,stage,fake}/*
    real_cfg '$a TIMELIMIT 2'
    mkdir -p "$SANDBOX/fake"
    # The tool is fenced in: it can leave no note of its own outside, so it
    # is found by the name it runs under.
    printf '#!/bin/bash\nexec -a "%s" sleep 60\n' "velmor-fake-${SANDBOX##*.}" >"$SANDBOX/fake/$tool"
    chmod +x "$SANDBOX/fake/$tool"
    stage_clean "$c"
    pack "$c" "$SANDBOX/up/FILE.$x"
    PATH="$SANDBOX/fake:$PATH" run_velmor "$SANDBOX/up/" FILE ".$x"
    expect_summary 0 1 0 0 1 || return 1
    expect_contains "$SANDBOX/velmor.log" "Time limit: stopped $SANDBOX/lib/velmor-un${x,,} after 2 s" || return 1
    expect_eq "$(listing "$SANDBOX/test")" "" "$row: test dir" || return 1
    ! pgrep -f "^velmor-fake-${SANDBOX##*.} " >/dev/null || fail "$row: $tool still runs" || return 1
    expect_eq "$(listing "$SANDBOX/bad")" "FILE.$x" "$row: bad dir" || return 1
  done
}

# The work directory of an adapter stopped by SIGKILL, which could not
# clean up, goes with the next ZIP or LZH upload; what only looks like one
# stays, and so does what a link of that name points to.
test_work_directory_of_a_killed_adapter_goes_with_the_next_upload() {
  real_cfg
  mkdir -p "$SANDBOX/test/.velmor-unpack.AbC123/out/a" "$SANDBOX/test/.velmor-unpack.notes" "$SANDBOX/elsewhere"
  head -c 100000 /dev/zero >"$SANDBOX/test/.velmor-unpack.AbC123/out/a/PART.DAT"
  echo mine >"$SANDBOX/elsewhere/KEEP.TXT"
  ln -s "$SANDBOX/elsewhere" "$SANDBOX/test/.velmor-unpack.Lnk123"
  stage_clean zip
  pack zip "$SANDBOX/up/NEXT.ZIP"
  run_velmor "$SANDBOX/up/" NEXT .ZIP
  expect_summary 0 0 0 0 1 || return 1
  expect_eq "$(listing "$SANDBOX/test")" "$(printf '%s\n' .velmor-unpack.Lnk123 .velmor-unpack.notes)" "test dir" ||
    return 1
  expect_eq "$(cat "$SANDBOX/elsewhere/KEEP.TXT")" mine "behind the link"
}

# The words "@ARCHIVE@" and "@OUT@" stand for the adapters' paths in their
# tool lines only: in a path they are just characters.
test_placeholders_in_paths_stay_characters() {
  local d="$SANDBOX/t@OUT@" c x
  real_helpers
  for c in zip lzh1; do
    x=$(suffix_of "$c")
    rm -rf "$SANDBOX/stage" "$d"
    mkdir -p "$d"
    stage_clean "$c"
    pack "$c" "$SANDBOX/up/@ARCHIVE@@OUT@.$x"
    (cd "$d" && "$(adapter_of "$x")" -q "$SANDBOX/up/@ARCHIVE@@OUT@.$x") || fail "$c: status $?" || return 1
    expect_eq "$(listing "$d" | grep -v '^~velmor-layer\.')" "$(printf '%s\n' NOTE.TXT PROG.DOC README.TXT)" "$c: unpacked" ||
      return 1
  done
}

# Every adapter and zip-comment says which of its tools are missing.
test_check_names_missing_tools() {
  local a out
  real_helpers
  for a in velmor-unzip velmor-unarj velmor-unlzh velmor-unzoo velmor-unarc zip-comment; do
    "$SANDBOX/lib/$a" --check || fail "$a --check failed" || return 1
  done
  # Nothing on the path.
  mkdir "$SANDBOX/path"
  out=$(PATH=$SANDBOX/path "$SANDBOX/lib/velmor-unzip" --check)
  expect_eq "$?" 1 "status without tools" || return 1
  expect_text "$out" "velmor-unzip: unzip is not installed (package unzip)
velmor-unzip: 7z is not installed (package p7zip-full)" "velmor-unzip --check" || return 1
  out=$(PATH=$SANDBOX/path "$SANDBOX/lib/zip-comment" --check)
  expect_eq "$out" "zip-comment: zip is not installed (package zip)" "zip-comment --check"
}
