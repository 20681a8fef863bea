# Every layer opened: the scanner's test marker hidden one or more layers
# down (a compression, an encoding, an archive format, a ZIP method the
# scanner does not open, an ARJ, ZOO or ARC inside another archive, a
# MacBinary resource fork), made at test time with Debian's tools, and each
# upload run through VELMOR with the real tools and ClamAV with the test
# database. The marker is found, or the upload refused with the member and
# the layer named; TESTDIR is empty afterwards.

# shellcheck source=real_tools.bash
source "$(dirname "${BASH_SOURCE[0]}")/real_tools.bash"
unset -f $(declare -F | awk '$3 ~ /^test_/ {print $3}')

COVERAGE_CASES=$REAL_ROOT/tests/e2e/coverage_cases.py

# A text holding the marker among lines that almost match it, so that no
# literal copy of it survives compression.
marker_text() {
  local i
  for i in 0 1 2 3 4 5 6 7; do
    printf '%s%s\n' "${MARKER%?}" "$i"
    printf 'X%s\n' "${MARKER#?}"
  done
  printf '%s\n' "$MARKER"
}

# wrap KIND FILE: FILE packed one layer further, in place; the new name is
# printed. The file's name inside the layer is its last part.
wrap() {
  local kind=$1 file=$2 dir name out
  dir=$(dirname "$file")
  name=$(basename "$file")
  case $kind in
    Z | b64 | uu | gz | bz2 | xz | lzma | lz | lz4 | zst)
      local flag
      case $kind in
        Z) flag=--compress ;; b64) flag=--b64encode ;; uu) flag=--uuencode ;; gz) flag=--gzip ;;
        bz2) flag=--bzip2 ;; xz) flag=--xz ;; lzma) flag=--lzma ;; lz) flag=--lzip ;; lz4) flag=--lz4 ;;
        zst) flag=--zstd ;;
      esac
      out=$name.$kind
      (cd "$dir" && bsdtar -cf "$out" --format=raw "$flag" "$name")
      ;;
    tar | cpio | iso | warc | ar)
      local format=$kind
      [ "$kind" != tar ] || format=ustar
      [ "$kind" != iso ] || format=iso9660
      out=${name%%.*}.${kind^^}
      (cd "$dir" && bsdtar -cf "$out" --format="$format" "$name")
      ;;
    7z) out=${name%%.*}.7Z && (cd "$dir" && 7z a -bd -t7z "$out" "$name" >/dev/null) ;;
    zip-lzma) out=IN-LZMA.ZIP && (cd "$dir" && 7z a -bd -tzip -mm=LZMA "$out" "$name" >/dev/null) ;;
    zip-ppmd) out=IN-PPMD.ZIP && (cd "$dir" && 7z a -bd -tzip -mm=PPMd "$out" "$name" >/dev/null) ;;
    zip-bzip2) out=IN-BZ2.ZIP && (cd "$dir" && zip -q -Z bzip2 "$out" "$name") ;;
    arj) out=IN.ARJ && (cd "$dir" && arj a -y -m1 "$out" "$name" </dev/null >/dev/null) ;;
    lzh | zoo | arc)
      out=IN.${kind^^}
      if [ "$kind" = lzh ]; then
        "$PYTHON" -S "$MKARCHIVE" lzh "$dir/$out" --level 1 "$name=$file"
      else
        "$PYTHON" -S "$MKARCHIVE" "$kind" "$dir/$out" "$name=$file"
      fi
      ;;
  esac
  [ "$out" = "$name" ] || rm -f "$file"
  touch -d "1995-01-02 12:00" "$dir/$out"
  echo "$dir/$out"
}

# layered OUTER LAYER...: $SANDBOX/up/HIDE.OUTER holding the marker text
# behind the layers (innermost first). A stored member of the BBS formats
# shows its bytes as they are, so those get an encoding first.
layered() {
  local outer=$1 file kind
  shift
  mkdir -p "$SANDBOX/stage"
  file=$SANDBOX/stage/P.TXT
  marker_text >"$file"
  for kind in "$@"; do
    case $kind in lzh | zoo | arc) file=$(wrap b64 "$file") ;; esac
    file=$(wrap "$kind" "$file") || return 1
  done
  if grep -qF "$MARKER" "$file"; then
    fail "the marker survived the layers $*" || return 1
  fi
  local member
  member=$(basename "$file")
  case $outer in
    zip) (cd "$SANDBOX/stage" && zip -q -0 "$SANDBOX/up/HIDE.ZIP" "$member") ;;
    arj) (cd "$SANDBOX/stage" && arj a -y -m0 "$SANDBOX/up/HIDE.ARJ" "$member" </dev/null >/dev/null) ;;
    lzh) "$PYTHON" -S "$MKARCHIVE" lzh "$SANDBOX/up/HIDE.LZH" --level 1 "$member=$file" ;;
  esac
}

expect_found() {  # UPLOAD
  expect_summary 0 0 0 1 1 || return 1
  [[ $OUT == *"Velmor.Test.Marker.UNOFFICIAL FOUND"* ]] || fail "the marker was not found: $OUT" || return 1
  expect_no_file "$SANDBOX/misc/FILE_OK.BBS" || return 1
  expect_eq "$(listing "$SANDBOX/bad")" "$1" "bad dir" || return 1
  expect_test_dir_empty
}

expect_refused() {  # UPLOAD REASON
  expect_summary 0 1 0 0 1 || return 1
  expect_contains "$SANDBOX/velmor.log" "$2" || return 1
  expect_no_file "$SANDBOX/misc/FILE_OK.BBS" || return 1
  expect_eq "$(listing "$SANDBOX/bad")" "$1" "bad dir" || return 1
  expect_test_dir_empty
}

# LAYERS:OUTER. Every filter and format inside a ZIP, and each again inside
# an ARJ or an LZH (in turn).
LAYER_TABLE="
Z:zip Z:arj b64:zip b64:lzh uu:zip uu:arj gz:zip gz:lzh bz2:zip bz2:arj xz:zip xz:lzh
lzma:zip lzma:arj lz:zip lz:lzh lz4:zip lz4:arj zst:zip zst:lzh
gz,tar:zip gz,tar:arj gz,cpio:zip gz,cpio:lzh gz,iso:zip gz,iso:arj gz,warc:zip gz,warc:lzh gz,ar:zip gz,ar:arj
7z:zip 7z:lzh zip-lzma:zip zip-lzma:arj zip-ppmd:zip zip-ppmd:lzh zip-bzip2:zip zip-bzip2:arj
arj:zip arj:lzh lzh:zip lzh:arj zoo:zip zoo:arj arc:zip arc:lzh
lzma,arj:zip gz,gz,gz,gz,gz,gz,gz,gz:zip
"

check_layered() {  # LAYERS OUTER
  local kinds
  IFS=, read -r -a kinds <<<"$1"
  real_cfg
  layered "$2" "${kinds[@]}" || return 1
  run_velmor "$SANDBOX/up/" HIDE ".${2^^}"
  expect_found "HIDE.${2^^}"
}

for row in $LAYER_TABLE; do
  eval "test_marker_behind_${row//[,:-]/_}() { check_layered ${row%%:*} ${row#*:}; }"
done

# Nine layers are one more than VELMOR opens: refused at once, by name.
test_a_layer_past_the_depth_limit_is_refused() {
  real_cfg
  layered zip gz gz gz gz gz gz gz gz gz || return 1
  run_velmor "$SANDBOX/up/" HIDE .ZIP
  expect_refused HIDE.ZIP "more than 8 layers deep"
}

# Layers that carry their mark but cannot be opened whole: refused, with
# the member and the layer named in the log.
test_an_encrypted_inner_zip_is_refused() {
  real_cfg
  mkdir -p "$SANDBOX/stage"
  marker_text >"$SANDBOX/stage/P.TXT"
  (cd "$SANDBOX/stage" && zip -q -P secret INNER.ZIP P.TXT && zip -q -0 "$SANDBOX/up/HIDE.ZIP" INNER.ZIP) || return 1
  run_velmor "$SANDBOX/up/" HIDE .ZIP
  expect_refused HIDE.ZIP "member INNER.ZIP holds a ZIP archive that cannot be opened completely"
}

# An inner ZIP whose member's method (97, WavPack) nothing here reads.
test_an_inner_zip_of_an_unread_method_is_refused() {
  real_cfg
  mkdir -p "$SANDBOX/stage"
  marker_text >"$SANDBOX/stage/P.TXT"
  (cd "$SANDBOX/stage" && zip -q -0 INNER.ZIP P.TXT) || return 1
  "$PYTHON" -S - "$SANDBOX/stage/INNER.ZIP" <<'EOF' || return 1
import sys
data = bytearray(open(sys.argv[1], "rb").read())
for sig, at in ((b"PK\x03\x04", 8), (b"PK\x01\x02", 10)):
    i = data.find(sig)
    data[i + at:i + at + 2] = (97).to_bytes(2, "little")
open(sys.argv[1], "wb").write(data)
EOF
  (cd "$SANDBOX/stage" && zip -q -0 "$SANDBOX/up/HIDE.ZIP" INNER.ZIP) || return 1
  run_velmor "$SANDBOX/up/" HIDE .ZIP
  expect_refused HIDE.ZIP "member INNER.ZIP holds a ZIP archive that cannot be opened completely"
}

test_a_damaged_compressed_member_is_refused() {
  real_cfg
  mkdir -p "$SANDBOX/stage"
  marker_text >"$SANDBOX/stage/P.TXT"
  gzip -9 "$SANDBOX/stage/P.TXT"
  truncate -s -12 "$SANDBOX/stage/P.TXT.gz"
  (cd "$SANDBOX/stage" && zip -q -0 "$SANDBOX/up/HIDE.ZIP" P.TXT.gz) || return 1
  run_velmor "$SANDBOX/up/" HIDE .ZIP
  expect_refused HIDE.ZIP "member P.TXT.gz holds compressed or encoded data that cannot be opened completely: truncated gzip input"
}

# A layer that decodes past --max-bytes: refused quickly, nothing left.
test_a_layered_bomb_is_refused_at_the_byte_limit() {
  real_cfg "s|^UNZIPPARA.*|UNZIPPARA --max-bytes=1000000|"
  mkdir -p "$SANDBOX/stage"
  head -c 50000000 /dev/zero | gzip -9 | gzip -9 >"$SANDBOX/stage/ZEROS.GZ"
  (cd "$SANDBOX/stage" && zip -q -0 "$SANDBOX/up/BOMB.ZIP" ZEROS.GZ) || return 1
  run_velmor "$SANDBOX/up/" BOMB .ZIP
  expect_refused BOMB.ZIP "passes 1000000 bytes (--max-bytes)"
}

# A Mac archiver's LZH member: the resource fork (here gzip data holding the
# marker) is a layer of its own, though lhasa delivers the data fork alone.
test_a_macbinary_resource_fork_is_opened() {
  real_cfg
  marker_text | gzip -9 >"$SANDBOX/payload"
  "$PYTHON" -S "$COVERAGE_CASES" lzh-macbinary "$SANDBOX/up/HIDE.LZH" "$SANDBOX/payload" || return 1
  run_velmor "$SANDBOX/up/" HIDE .LZH
  expect_found HIDE.LZH
}

# Bytes in front of the first member (where a self-extractor's program
# sits), between members or after the end mark are scanned with the upload
# whole.
test_plain_bytes_in_front_of_the_first_member_are_scanned() {
  local x
  for x in ZIP ARJ; do
    rm -rf "$SANDBOX/stage" "$SANDBOX/up"/* "$SANDBOX/bad"/* "$SANDBOX/misc"/*
    real_cfg
    stage README.TXT 1995-01-02
    pack "${x,,}" "$SANDBOX/stage.$x"
    { printf 'MZ stub %s\n' "$MARKER"; cat "$SANDBOX/stage.$x"; } >"$SANDBOX/up/STUB.$x"
    run_velmor "$SANDBOX/up/" STUB ".$x"
    expect_found "STUB.$x" || return 1
  done
}

# A clean upload with layers: accepted; the date scan, the verdict's newest
# and oldest lines and the log speak of the upload's own members alone,
# although the tar inside holds a file far older than the cut-off.
test_a_clean_layered_upload_is_accepted_with_its_members_dates() {
  real_cfg
  stage README.TXT 1995-01-02
  stage DOCS/ANCIENT.TXT 1981-03-04
  (cd "$SANDBOX/stage/DOCS" && bsdtar -czf ../DOCS.TGZ ANCIENT.TXT) || return 1
  rm -r "$SANDBOX/stage/DOCS"
  touch -d "1994-05-06 12:00" "$SANDBOX/stage/DOCS.TGZ"
  pack zip "$SANDBOX/up/CLEAN.ZIP"
  run_velmor "$SANDBOX/up/" CLEAN .ZIP
  expect_eq "$STATUS" 0 status || return 1
  expect_summary 0 0 0 0 1 || return 1
  [[ $OUT == *"$(file_line newest README.TXT)"* ]] || fail "newest line: $OUT" || return 1
  [[ $OUT == *"$(file_line oldest DOCS.TGZ)"* ]] || fail "oldest line: $OUT" || return 1
  ! grep -q "old file" "$SANDBOX/velmor.log" || fail "a layer's date was judged" || return 1
  expect_contains "$SANDBOX/misc/FILE_OK.BBS" "README.TXT     02.01.95" || return 1
  expect_contains "$SANDBOX/misc/FILE_OK.BBS" "DOCS.TGZ       06.05.94" || return 1
  expect_eq "$(listing "$SANDBOX/up")" "CLEAN.ZIP" "upload area" || return 1
  expect_test_dir_empty
}

# What follows a compressed stream's end inside a layer is part of that
# layer: gzip data holding a second gzip stream and, after its end, the
# marker text plain.
test_bytes_after_a_stream_inside_a_layer_are_scanned() {
  real_cfg
  mkdir -p "$SANDBOX/stage"
  { printf 'harmless text\n' | gzip -9; marker_text; } | gzip -9 >"$SANDBOX/stage/TWO.GZ"
  (cd "$SANDBOX/stage" && zip -q -0 "$SANDBOX/up/HIDE.ZIP" TWO.GZ) || return 1
  run_velmor "$SANDBOX/up/" HIDE .ZIP
  expect_found HIDE.ZIP
}
