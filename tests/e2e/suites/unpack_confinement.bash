# The fence and the limits around the unpack tools, through VELMOR with the
# real adapters, tools and ClamAV: archives made by hand whose member names
# climb out, start at a drive, lie too deep or disguise one path as
# another; tools that try to write outside on purpose, spin or grow. The
# BBS lies ten folders deep, so that a relative escape from TESTDIR lands
# inside the sandbox where it is seen. Every case: nothing appears outside
# TESTDIR, the marker is found or the upload refused, the run ends by the
# tool limits and not by VELMOR's time limit, TESTDIR is empty afterwards.

# shellcheck source=real_tools.bash
source "$(dirname "${BASH_SOURCE[0]}")/real_tools.bash"
unset -f $(declare -F | awk '$3 ~ /^test_/ {print $3}')

# deep_cfg [SED_EXPRESSION...]: the sample configuration with the upload
# area, TESTDIR, BADDIR and MISCPATH in $DEEP, ten folders below the
# sandbox, and a time limit far above the tools' own.
deep_cfg() {
  DEEP=$SANDBOX/b1/b2/b3/b4/b5/b6/b7/b8/b9/b10
  mkdir -p "$DEEP"/{up,test,bad,misc}
  real_cfg "s|^TESTDIR .*|TESTDIR $DEEP/test|" "s|^BADDIR .*|BADDIR $DEEP/bad|" "s|^MISCPATH .*|MISCPATH $DEEP/misc|" \
    '$a TIMELIMIT 60' "$@"
}

# What the sandbox holds outside TESTDIR and the folders VELMOR writes to.
outside() {
  (cd "$SANDBOX" && find . -path "./${DEEP#"$SANDBOX"/}/test" -prune -o -path "./${DEEP#"$SANDBOX"/}/bad" -prune \
    -o -path "./${DEEP#"$SANDBOX"/}/up" -prune -o -path "./${DEEP#"$SANDBOX"/}/misc" -prune -o -print |
    grep -vxE '\./(velmor\.log|stderr|err\..*|calls/.*)' | LC_ALL=C sort)
}

# mkarj ARCHIVE NAME=TEXT...: an ARJ archive of stored members with the
# names exactly as given (arj itself would clean them).
mkarj() {
  "$PYTHON" -S - "$@" <<'PY'
import struct, sys, zlib
def header(ftype, name, data=b""):
    first = struct.pack("<BBBBBBBBIIIIHHH", 30, 11, 1, 2, 0, 0, ftype, 0, 788356800, len(data), len(data),
                        zlib.crc32(data) & 0xFFFFFFFF, 0, 0o644 if ftype != 2 else 0, 0)
    basic = first + name + b"\0\0"
    return (b"\x60\xEA" + struct.pack("<H", len(basic)) + basic + struct.pack("<I", zlib.crc32(basic) & 0xFFFFFFFF)
            + b"\0\0" + data)
body = header(2, b"x.arj")
for member in sys.argv[2:]:
    name, text = member.split("=", 1)
    body += header(0, name.encode("latin-1"), text.encode() + b"\n")
open(sys.argv[1], "wb").write(body + b"\x60\xEA\0\0")
PY
}

# mkzip ARCHIVE NAME=TEXT...: a ZIP archive with the names as given.
mkzip() {
  "$PYTHON" -S - "$@" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for member in sys.argv[2:]:
        name, text = member.split("=", 1)
        info = zipfile.ZipInfo(name, (1995, 1, 2, 12, 0, 0))
        z.writestr(info, text + "\n")
PY
}

# make_hostile HOW ARCHIVE: one row of the table below.
make_hostile() {
  local deep="" i
  for ((i = 0; i < 70; i++)); do deep+="D/"; done
  printf '%s\n' "$MARKER" >"$SANDBOX/MARK"
  printf 'harmless\n' >"$SANDBOX/HARMLESS"
  case $1 in
    arj-climbs) mkarj "$2" "S/../../../../tmp/x/EVIL.COM=$MARKER" "OK.TXT=ok" ;;
    arj-backslash) mkarj "$2" "..\\SPIN.COM=$MARKER" ;;
    zip-climbs) mkzip "$2" "OK.TXT=ok" "A/../../../EVIL.COM=$MARKER" ;;
    zip-root-drive) mkzip "$2" "C:\\EVIL.COM=$MARKER" ;;
    zip-deep) mkzip "$2" "${deep}EVIL.COM=$MARKER" ;;
    zip-disguise) mkzip "$2" "X.TXT=harmless" "./X.TXT=$MARKER" ;;
    zoo-disguise) "$PYTHON" -S "$MKARCHIVE" zoo "$2" X.TXT="$SANDBOX/HARMLESS" ./X.TXT="$SANDBOX/MARK" ;;
    zoo-climbs) "$PYTHON" -S "$MKARCHIVE" zoo "$2" D/../../X.TXT="$SANDBOX/MARK" ;;
  esac
}

# Rows: HOW SUFFIX WHAT-THE-REFUSAL-SAYS
hostile_rows() {
  cat <<'ROWS'
arj-climbs ARJ climbs out of its folder
arj-backslash ARJ climbs out of its folder
zip-climbs ZIP climbs out of its folder
zip-root-drive ZIP starts with a drive
zip-deep ZIP folders deep
zip-disguise ZIP lands on member
zoo-disguise ZOO lands on member
zoo-climbs ZOO climbs out of its folder
ROWS
}

# expect_contained: nothing new outside TESTDIR, nothing left in it, no
# stop by VELMOR's time limit.
expect_contained() {  # BEFORE WHAT
  expect_text "$(outside)" "$1" "$2: outside TESTDIR" || return 1
  [ ! -e /tmp/x/EVIL.COM ] || fail "$2: /tmp/x/EVIL.COM exists" || return 1
  expect_eq "$(listing "$DEEP/test")" "" "$2: test dir" || return 1
  ! grep -qs "Time limit" "$SANDBOX/velmor.log" || fail "$2: stopped by the time limit"
}

test_names_that_climb_out_disguise_or_lie_too_deep_are_refused() {
  local how x why before
  deep_cfg
  before=$(outside)
  while read -r how x why; do
    make_hostile "$how" "$DEEP/up/H.$x" || fail "$how: not made" || return 1
    : >"$SANDBOX/velmor.log"
    run_velmor "$DEEP/up/" H ".$x"
    expect_summary 0 1 0 0 1 || fail "$how: not refused" || return 1
    grep -q -- "$why" "$SANDBOX/stderr" || fail "$how: [$why] not in: $(cat "$SANDBOX/stderr")" || return 1
    expect_eq "$(listing "$DEEP/bad")" "H.$x" "$how: bad dir" || return 1
    rm -f "$DEEP/bad/H.$x"
    before=$(outside)
    expect_contained "$before" "$how" || return 1
  done < <(hostile_rows)
}

# An arj that tries to write outside by every route before it unpacks: the
# fence stops each, the marker is still found.
test_a_tool_that_writes_outside_on_purpose_is_fenced_in() {
  local before
  deep_cfg
  mkdir -p "$SANDBOX/fake" "$SANDBOX/outside"
  cat >"$SANDBOX/fake/arj" <<FAKE
#!/bin/bash
echo x >"$SANDBOX/outside/ABSOLUTE"
echo x >../../../../RELATIVE
echo x >"\${4%/}/../../ABOVE-OUT"
mkdir "$SANDBOX/outside/DIR"
ln -s / "$SANDBOX/outside/LINK"
exec /usr/bin/arj "\$@"
FAKE
  chmod +x "$SANDBOX/fake/arj"
  mkarj "$DEEP/up/FENCE.ARJ" "MARK.TXT=$MARKER" "OK.TXT=ok"
  before=$(outside)
  PATH="$SANDBOX/fake:$PATH" run_velmor "$DEEP/up/" FENCE .ARJ
  expect_summary 0 0 0 1 1 || return 1
  [[ $OUT == *"Velmor.Test.Marker.UNOFFICIAL FOUND"* ]] || fail "no finding: $OUT" || return 1
  expect_contained "$before" fence
}

# The real arj on a name that climbs out, run by the helper itself so that
# no name check stops it first: arj tries, the fence holds.
test_the_real_arj_cannot_climb_out_of_its_folder() {
  local work before status
  deep_cfg
  real_helpers
  mkarj "$DEEP/up/EVIL.ARJ" "S/../../../../tmp/x/EVIL.COM=$MARKER" "OK.TXT=ok"
  work=$DEEP/test/work
  mkdir -p "$work/out"
  before=$(outside)
  (cd "$DEEP/test" && "$SANDBOX/lib/velmor-unpack-helper" run "$work/out" "$work/log" --read="$DEEP/up" -- \
    arj x -y "$DEEP/up/EVIL.ARJ" "$work/out/")
  status=$?
  [ $status -ne 0 ] || fail "arj reported success" || return 1
  expect_eq "$(cd "$work/out" && find . -type f)" "./OK.TXT" "what arj wrote" || return 1
  rm -rf "$work"
  expect_contained "$before" "real arj"
}

# A tool spinning on the processor is stopped at --max-seconds, far inside
# TIMELIMIT: the real arj on a name starting with "..\\". A ZOO whose
# directory chain loops back on itself is refused by the helper's own walk
# before any tool reads it, and the lock is free for the next upload.
test_spinning_and_growing_tools_are_stopped_at_their_limits() {
  local before status
  deep_cfg "s|^UNZOOPARA .*|UNZOOPARA -q --max-seconds=2|"
  real_helpers
  mkarj "$SANDBOX/SPIN.ARJ" "..\\SPIN.COM=x"
  printf 'hello\n' >"$SANDBOX/A.TXT"
  mkdir -p "$DEEP/test/work/out"
  before=$(outside)
  (cd "$DEEP/test" && "$SANDBOX/lib/velmor-unpack-helper" run "$DEEP/test/work/out" "$DEEP/test/work/log" \
    --read="$SANDBOX" --max-seconds=2 -- arj x -y "$SANDBOX/SPIN.ARJ" "$DEEP/test/work/out/" 2>"$SANDBOX/err.spin")
  status=$?
  expect_eq "$status" 125 "arj spinning: status" || return 1
  expect_contains "$SANDBOX/err.spin" "more than 2 s of processor time" || return 1
  rm -rf "$DEEP/test/work"

  "$PYTHON" -S "$MKARCHIVE" zoo "$DEEP/up/LOOP.ZOO" A.TXT="$SANDBOX/A.TXT"
  "$PYTHON" -S - "$DEEP/up/LOOP.ZOO" "$MKARCHIVE" <<'PY'
import importlib.util, struct, sys
found = importlib.util.spec_from_file_location("mkarchive", sys.argv[2])
mk = importlib.util.module_from_spec(found)
found.loader.exec_module(mk)
d = bytearray(open(sys.argv[1], "rb").read())
entry = 42
struct.pack_into("<i", d, entry + 6, entry)  # the next entry is this one
var = struct.unpack_from("<h", d, entry + 51)[0]
struct.pack_into("<H", d, entry + 54, mk.crc16(bytes(d[entry:entry + 54]) + b"\0\0" + bytes(d[entry + 56:entry + 56 + var])))
open(sys.argv[1], "wb").write(d)
PY
  run_velmor "$DEEP/up/" LOOP .ZOO
  expect_summary 0 1 0 0 1 || return 1
  expect_contained "$before" "looping zoo" || return 1
  # The lock is free: the next upload is checked at once.
  stage_clean zip
  pack zip "$DEEP/up/NEXT.ZIP"
  run_velmor "$DEEP/up/" NEXT .ZIP
  expect_summary 0 0 0 0 1
}

# The same spin through VELMOR: a tool that never ends is stopped by its
# processor limit, the upload refused, TESTDIR empty.
test_a_spinning_unpacker_is_stopped_by_velmor_in_seconds() {
  local before
  deep_cfg "s|^UNARJPARA .*|UNARJPARA -q --max-seconds=1|"
  mkdir -p "$SANDBOX/fake"
  printf '#!/bin/bash\nwhile :; do :; done\n' >"$SANDBOX/fake/arj"
  chmod +x "$SANDBOX/fake/arj"
  mkarj "$DEEP/up/SPIN.ARJ" "OK.TXT=ok"
  before=$(outside)
  PATH="$SANDBOX/fake:$PATH" run_velmor "$DEEP/up/" SPIN .ARJ
  expect_summary 0 1 0 0 1 || return 1
  expect_contains "$SANDBOX/stderr" "processor time" || return 1
  expect_contained "$before" "spinning arj"
}

# A host without Landlock uses bubblewrap; without both, nothing is
# unpacked and every archive is refused, saying why.
test_without_landlock_bubblewrap_fences_without_both_archives_are_refused() {
  local before
  deep_cfg
  stage_clean zip
  stage MARK.TXT 1995-01-02 "$MARKER"
  pack zip "$DEEP/up/FENCE.ZIP"
  before=$(outside)
  if [ -x /usr/bin/bwrap ]; then
    VELMOR_TEST_CONFINE=bwrap run_velmor "$DEEP/up/" FENCE .ZIP
    expect_summary 0 0 0 1 1 || return 1
    expect_contained "$before" bubblewrap || return 1
    mv "$DEEP/bad/FENCE.ZIP" "$DEEP/up/"
  fi
  VELMOR_TEST_CONFINE=nothing run_velmor "$DEEP/up/" FENCE .ZIP
  expect_summary 0 1 0 0 1 || return 1
  expect_contains "$SANDBOX/stderr" "cannot confine the tool: this kernel has no Landlock" || return 1
  expect_contained "$before" "no fence"
}
