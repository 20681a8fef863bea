# zip-comment, VELMOR's ZIP comment program, with the real zip: the banner
# as zip stores it, the words and statuses, the upload's date kept.

ZC=$VELMOR_BIN_DIR/zip-comment
ZC_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
# Debian's own Python reads the comment's bytes exactly (unzip -z shows
# them with its own line ends).
ZC_PYTHON=/usr/bin/python3
[ -x "$ZC_PYTHON" ] || ZC_PYTHON=python3
ZC_STAMP="2025-03-04 05:06:07.123456789 +0000"

# small_zip PATH: a ZIP of one member, its date $ZC_STAMP.
small_zip() {
  printf 'hello\n' >"$SANDBOX/hello.txt"
  (cd "$SANDBOX" && zip -q "$1" hello.txt) || return 1
  touch -d "$ZC_STAMP" "$1"
}

# The comment of a ZIP file as Python writes bytes: \r, \n, \x00 ...
comment_of() {
  "$ZC_PYTHON" -c 'import sys, zipfile; print(repr(zipfile.ZipFile(sys.argv[1]).comment)[2:-1])' "$1"
}

# BANNER (printf format) | COMMENT as zip stores it (line ends become CR LF
# there). Each banner once on standard input and once named as a file.
ZC_BANNERS=(
  'one\r\ntwo\r\n|one\r\ntwo'
  'one\ntwo|one\r\ntwo'
  'one\r\n.\r\nnot in the comment\r\n|one'
  'one\n.\nnot in the comment|one'
  'one\0two\n|one'
  '|'
)

test_banner_becomes_the_comment_as_zip_stores_it() {
  command -v zip >/dev/null || { echo "  (zip not installed: skipped)"; return 0; }
  local c banner want how
  for c in "${ZC_BANNERS[@]}"; do
    banner=${c%%|*} want=${c#*|}
    # shellcheck disable=SC2059
    printf "$banner" >"$SANDBOX/banner.txt"
    for how in stdin word; do
      small_zip "$SANDBOX/A.ZIP" || return 1
      if [ $how = stdin ]; then
        "$ZC" "$SANDBOX/A.ZIP" -z <"$SANDBOX/banner.txt"
      else
        "$ZC" "$SANDBOX/A.ZIP" -z "$SANDBOX/banner.txt" </dev/null
      fi
      expect_eq "$?" 0 "status for [$banner] on $how" || return 1
      expect_eq "$(comment_of "$SANDBOX/A.ZIP")" "$want" "comment of [$banner] on $how" || return 1
      expect_eq "$(stat -c %y "$SANDBOX/A.ZIP")" "$ZC_STAMP" "date after [$banner] on $how" || return 1
      unzip -tqq "$SANDBOX/A.ZIP" || fail "archive damaged by [$banner]" || return 1
      rm -f "$SANDBOX/A.ZIP"
    done
  done
}

# WORDS;STATUS;STANDARD OUTPUT;STANDARD ERROR, run in the sandbox beside
# A.ZIP.
ZC_WORDS=(
  '--help;2;usage: zip-comment ZIPFILE [-z] [BANNERFILE]   (the banner on standard input when no file is named)
       zip-comment --check | --help | --version;'
  'A.ZIP --help;2;usage: zip-comment ZIPFILE [-z] [BANNERFILE]   (the banner on standard input when no file is named)
       zip-comment --check | --help | --version;'
  '--version;0;VELMOR 1.00;'
  ';2;;zip-comment: usage: zip-comment ZIPFILE [-z] [BANNERFILE]'
  "A.ZIP -q;2;;zip-comment: unknown word '-q'"
  'MISSING.ZIP -z;2;;zip-comment: no such ZIP file: MISSING.ZIP'
  '-x.ZIP;2;;zip-comment: no such ZIP file: ./-x.ZIP'
  'A.ZIP -z NOBANNER.TXT;1;;zip-comment: NOBANNER.TXT: No such file or directory'
)

test_words_statuses_and_messages() {
  command -v zip >/dev/null || { echo "  (zip not installed: skipped)"; return 0; }
  local c rest words want_status want_out want_err out status
  small_zip "$SANDBOX/A.ZIP" || return 1
  for c in "${ZC_WORDS[@]}"; do
    read -r -a words <<<"${c%%;*}"
    rest=${c#*;}
    want_status=${rest%%;*}
    rest=${rest#*;}
    want_out=${rest%%;*}
    want_err=${rest#*;}
    out=$(cd "$SANDBOX" && "$ZC" "${words[@]}" </dev/null 2>"$SANDBOX/err")
    status=$?
    expect_eq "$status" "$want_status" "status of [${words[*]}]" || return 1
    expect_text "$out" "$want_out" "standard output of [${words[*]}]" || return 1
    expect_text "$(cat "$SANDBOX/err")" "$want_err" "standard error of [${words[*]}]" || return 1
  done
  # zip would have made the missing ZIP file; nothing changed the other.
  expect_no_file "$SANDBOX/MISSING.ZIP" || return 1
  expect_eq "$(comment_of "$SANDBOX/A.ZIP")" "" "comment after the wrong uses" || return 1
  expect_eq "$(stat -c %y "$SANDBOX/A.ZIP")" "$ZC_STAMP" "date after the wrong uses"
}

# ZIP and ZIPOPT would slip options into zip ("-d" deletes members).
test_zip_and_zipopt_of_the_environment_are_ignored() {
  command -v zip >/dev/null || { echo "  (zip not installed: skipped)"; return 0; }
  small_zip "$SANDBOX/A.ZIP" || return 1
  printf 'Uploaded to My BBS\n' | ZIP="-d hello.txt" ZIPOPT="-d hello.txt" "$ZC" "$SANDBOX/A.ZIP" -z
  expect_eq "$?" 0 status || return 1
  expect_eq "$(comment_of "$SANDBOX/A.ZIP")" 'Uploaded to My BBS' comment || return 1
  expect_eq "$(unzip -Z1 "$SANDBOX/A.ZIP")" hello.txt members
}

# --check finds zip along PATH; without it a comment is wrong use.
test_check_and_comment_without_zip_on_path() {
  local out
  mkdir "$SANDBOX/nopath"
  out=$(PATH=$SANDBOX/nopath "$ZC" --check)
  expect_eq "$?" 1 "--check status without zip" || return 1
  expect_eq "$out" "zip-comment: zip is not installed (package zip)" "--check without zip" || return 1
  printf '#!/bin/sh\nexit 0\n' >"$SANDBOX/nopath/zip"
  chmod +x "$SANDBOX/nopath/zip"
  out=$(PATH=$SANDBOX/nopath "$ZC" --check)
  expect_eq "$?:$out" "0:" "--check with zip" || return 1
  rm "$SANDBOX/nopath/zip"
  printf 'x\n' >"$SANDBOX/A.ZIP"
  out=$(PATH=$SANDBOX/nopath "$ZC" "$SANDBOX/A.ZIP" -z </dev/null 2>&1)
  expect_eq "$?" 2 "status of a comment without zip" || return 1
  expect_eq "$out" "zip-comment: zip is not installed" "message of a comment without zip"
}

# Whatever zip ends with is the status, and the date is given back: a zip
# that changes the file and fails, one that leaves a long banner unread
# (the write ends, nothing hangs), one ended by a signal (128+N).
test_status_is_zips_and_the_date_comes_back() {
  local c body want
  mkdir "$SANDBOX/fake"
  head -c 300000 /dev/zero | tr '\0' 'b' >"$SANDBOX/long.txt"
  for c in '3|touch "$1"; exit 3' '7|exit 7' '143|kill -TERM $$'; do
    want=${c%%|*} body=${c#*|}
    printf '#!/bin/bash\nshift 2\n%s\n' "$body" >"$SANDBOX/fake/zip"
    chmod +x "$SANDBOX/fake/zip"
    small_zip "$SANDBOX/A.ZIP" || return 1
    PATH=$SANDBOX/fake:$PATH timeout 20 "$ZC" "$SANDBOX/A.ZIP" -z "$SANDBOX/long.txt"
    expect_eq "$?" "$want" "status with a zip that does [$body]" || return 1
    expect_eq "$(stat -c %y "$SANDBOX/A.ZIP")" "$ZC_STAMP" "date with a zip that does [$body]" || return 1
  done
}

# Where the result is certain to be zip's, zip-comment sets the comment
# itself (zip is not started); elsewhere zip does it, in the unpack
# helper's fence (under Landlock, and under bubblewrap where the kernel
# lacks it). Either way the file is byte for byte what "zip -z" makes of the
# same banner.
test_comment_set_without_zip_is_what_zip_makes() {
  command -v zip >/dev/null || { echo "  (zip not installed: skipped)"; return 0; }
  local real fence
  real=$(command -v zip)
  mkdir -p "$SANDBOX/path"
  # Fenced, zip may write nothing outside its folder: it says it ran on
  # standard error, which it shares with zip-comment.
  printf '#!/bin/sh\necho "zip started" >&2\nexec "%s" "$@"\n' "$real" >"$SANDBOX/path/zip"
  chmod +x "$SANDBOX/path/zip"
  local long
  long=$(printf '%0300d' 0)
  local rows=(
    # archive | banner (printf format) | who sets it
    "plain|Welcome\\nto my BBS\\n|itself"
    "plain|one\\n\\ntwo\\n\\n|itself"
    "plain|one\\n.\\nafter the end\\n|itself"
    "plain|\\nblank first line\\n|zip"
    "plain|$long\\n|zip"
    "commented|new words\\n|itself"
    "padded|new words\\n|zip"
    "stored-end|new words\\n|zip"
  )
  local row kind banner who want
  for fence in landlock bwrap; do
    for row in "${rows[@]}" "plain|the sample banner|itself"; do
      IFS='|' read -r kind banner who <<<"$row"
      rm -f "$SANDBOX"/{A,B}.ZIP "$SANDBOX/err"
      small_zip "$SANDBOX/A.ZIP" || return 1
      case $kind in
        commented) printf 'old words\n' | zip -q -z "$SANDBOX/A.ZIP" ;;
        padded) printf '\032\032' >>"$SANDBOX/A.ZIP" ;;
        # A member whose data holds an end record's signature.
        stored-end) printf 'PK\005\006' >"$SANDBOX/sig.bin" && (cd "$SANDBOX" && zip -q -0 A.ZIP sig.bin) ;;
      esac
      cp "$SANDBOX/A.ZIP" "$SANDBOX/B.ZIP"
      if [ "$banner" = "the sample banner" ]; then
        cp "$ZC_ROOT/docs/examples/banner.txt" "$SANDBOX/banner.txt"
      else
        # shellcheck disable=SC2059
        printf "$banner" >"$SANDBOX/banner.txt"
      fi
      PATH="$SANDBOX/path:$PATH" VELMOR_TEST_CONFINE=${fence#landlock} "$ZC" "$SANDBOX/A.ZIP" -z \
        "$SANDBOX/banner.txt" </dev/null 2>"$SANDBOX/err"
      expect_eq "$?" 0 "$fence, $kind: status" || return 1
      want=itself
      ! grep -qx 'zip started' "$SANDBOX/err" || want=zip
      expect_eq "$want" "$who" "$fence, $kind [${banner:0:20}]: who set the comment" || return 1
      expect_eq "$(grep -vx 'zip started' "$SANDBOX/err")" "" "$fence, $kind: messages" || return 1
      zip -q -z "$SANDBOX/B.ZIP" <"$SANDBOX/banner.txt"
      cmp -s "$SANDBOX/A.ZIP" "$SANDBOX/B.ZIP" || fail "$fence, $kind [${banner:0:20}]: not what zip -z makes" ||
        return 1
    done
  done
}

# A zip that reads an upload's bytes may reach nothing: under Landlock and
# under bubblewrap, each attempt of a scripted zip (first shown to work
# unfenced) is denied, and the file outside is neither written nor read.
test_fenced_zip_reaches_no_network_and_nothing_outside() {
  local fence attempt out
  mkdir -p "$SANDBOX/path" "$SANDBOX/outside"
  printf 'secret\n' >"$SANDBOX/outside/SECRET.TXT"
  cat >"$SANDBOX/path/zip" <<SCRIPT
#!$ZC_PYTHON
import socket, sys
def attempt(what, action):
    try:
        action()
        print(what + ": done", file=sys.stderr)
    except OSError as e:
        print(what + ": denied", file=sys.stderr)
def udp():
    socket.socket(socket.AF_INET, socket.SOCK_DGRAM).sendto(b"x", ("127.0.0.1", 9))
def unix():
    socket.socket(socket.AF_UNIX, socket.SOCK_STREAM).bind("$SANDBOX/outside/sock")
def pair():
    socket.socketpair()
def write():
    open("$SANDBOX/outside/written", "w").write("x")
def read():
    open("$SANDBOX/outside/SECRET.TXT").read()
for what, action in [("udp", udp), ("unix", unix), ("pair", pair), ("write", write), ("read", read)]:
    attempt(what, action)
SCRIPT
  chmod +x "$SANDBOX/path/zip"
  out=$("$SANDBOX/path/zip" 2>&1)
  expect_text "$out" "$(printf '%s: done\n' udp unix pair write read)" "unfenced" || return 1
  rm -f "$SANDBOX/outside/sock" "$SANDBOX/outside/written"
  for fence in landlock bwrap; do
    small_zip "$SANDBOX/A.ZIP" || return 1
    # A first empty line: zip's to set.
    out=$(printf '\nbanner\n' | PATH="$SANDBOX/path:$PATH" VELMOR_TEST_CONFINE=${fence#landlock} "$ZC" \
      "$SANDBOX/A.ZIP" -z 2>&1)
    expect_eq "$?" 0 "$fence: status" || return 1
    expect_text "$out" "$(printf '%s: denied\n' udp unix pair write read)" "$fence" || return 1
    expect_eq "$(listing "$SANDBOX/outside")" "SECRET.TXT" "$fence: outside" || return 1
  done
}

# zip-comment without the unpack helper beside it (or in ../lib/velmor) never
# starts zip unfenced: the comment fails and the ZIP file is left as it
# was; --check says what is missing. Set in place, the comment needs no zip.
test_no_helper_no_zip() {
  command -v zip >/dev/null || { echo "  (zip not installed: skipped)"; return 0; }
  local out sum
  mkdir -p "$SANDBOX/alone"
  cp "$ZC" "$SANDBOX/alone/zip-comment"
  small_zip "$SANDBOX/A.ZIP" || return 1
  sum=$(sha256sum <"$SANDBOX/A.ZIP")
  out=$(printf '\nbanner\n' | "$SANDBOX/alone/zip-comment" "$SANDBOX/A.ZIP" -z 2>&1)
  expect_eq "$?" 2 "status without the helper" || return 1
  expect_eq "$out" "zip-comment: velmor-unpack-helper is not installed beside zip-comment or in ../lib/velmor: zip is not run unfenced" ||
    return 1
  expect_eq "$(sha256sum <"$SANDBOX/A.ZIP")" "$sum" "the ZIP file" || return 1
  expect_eq "$(find "$SANDBOX" -name '.zip-comment*')" "" "private folders left" || return 1
  out=$("$SANDBOX/alone/zip-comment" --check)
  expect_eq "$?" 1 "--check status without the helper" || return 1
  expect_eq "$out" "zip-comment: velmor-unpack-helper is not installed beside it or in ../lib/velmor (zip runs in its fence)" ||
    return 1
  # Installed as in a prefix: bin/../lib/velmor.
  mkdir -p "$SANDBOX/prefix/bin" "$SANDBOX/prefix/lib/velmor"
  cp "$ZC" "$SANDBOX/prefix/bin/zip-comment"
  cp "$VELMOR_BIN_DIR/velmor-unpack-helper" "$SANDBOX/prefix/lib/velmor/"
  cp "$SANDBOX/A.ZIP" "$SANDBOX/B.ZIP"
  printf '\nbanner\n' | "$SANDBOX/prefix/bin/zip-comment" "$SANDBOX/A.ZIP" -z
  expect_eq "$?" 0 "status with the helper in ../lib/velmor" || return 1
  printf '\nbanner\n' | zip -q -z "$SANDBOX/B.ZIP"
  cmp -s "$SANDBOX/A.ZIP" "$SANDBOX/B.ZIP" || fail "not what zip -z makes" || return 1
  # Set in place, no helper is needed.
  printf 'in place\n' | "$SANDBOX/alone/zip-comment" "$SANDBOX/A.ZIP" -z
  expect_eq "$?" 0 "status in place without the helper" || return 1
  expect_eq "$(comment_of "$SANDBOX/A.ZIP")" 'in place' "comment in place"
}
