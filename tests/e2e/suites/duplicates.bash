# Duplicate uploads: velmor-sweep --index keeps the index of a file area
# current, and a run with DUPEINDEX rejects an upload the area already has,
# byte for byte or repacked; two runs of the same file at once let only one
# in; an index that cannot be used rejects nothing.

DUP_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
SWEEP=$VELMOR_BIN_DIR/velmor-sweep

# dup_cfg: the sample configuration with the real adapters and ClamAV's
# test signatures, pointed at the sandbox, with DUPEINDEX dupes.db.
dup_cfg() {
  helpers_dir >/dev/null
  sed -e "s|/srv/bbs/velmor/|$SANDBOX/|g" -e "s|/srv/bbs/misc|$SANDBOX/misc|g" \
    -e "s|/usr/local/lib/velmor/|$SANDBOX/lib/|g" \
    -e "s|/usr/local/bin/velmor-scan|$VELMOR_BIN_DIR/velmor-scan|g" \
    -e "s|^VIRPARA |VIRPARA --database=$DUP_ROOT/tests/fixtures/clamav |" \
    "$DUP_ROOT/docs/examples/VELMOR.CFG" >"$SANDBOX/VELMOR.CFG"
  cp "$DUP_ROOT/docs/examples/banner.txt" "$SANDBOX/banner.txt"
  echo "DUPEINDEX dupes.db" >>"$SANDBOX/VELMOR.CFG"
}

# packed TOOL ARCHIVE: the members GAME.EXE and README.TXT packed by TOOL
# (zip, arj), dated 1995.
packed() {
  mkdir -p "$SANDBOX/stage" "$(dirname "$2")"
  printf 'MZ game' >"$SANDBOX/stage/GAME.EXE"
  printf 'read me' >"$SANDBOX/stage/README.TXT"
  touch -d "1995-01-02 12:00" "$SANDBOX/stage/GAME.EXE" "$SANDBOX/stage/README.TXT"
  case $1 in
    zip) (cd "$SANDBOX/stage" && zip -q "$2" GAME.EXE README.TXT) ;;
    arj) (cd "$SANDBOX/stage" && arj a -y "$2" GAME.EXE README.TXT >/dev/null) ;;
  esac
  rm -rf "$SANDBOX/stage"
  touch -d "1996-03-04 12:00" "$2"
}

run_sweep() {  # ARG...: sets STATUS and OUT
  OUT=$(cd "$SANDBOX" && "$SWEEP" "$@" 2>"$SANDBOX/stderr")
  STATUS=$?
}

# The index's rows: path below the sandbox, sha256 (12 digits), whether a
# content key is there.
index_rows() {
  sqlite3 "$SANDBOX/dupes.db" "SELECT substr(path, length('$SANDBOX') + 2), substr(sha256, 1, 12),
    content_key IS NOT NULL FROM files ORDER BY path"
}

sha12() { sha256sum <"$1" | cut -c1-12; }

test_sweep_index_follows_the_area() {
  dup_cfg
  mkdir -p "$SANDBOX/area/dos"
  packed zip "$SANDBOX/area/dos/GAME.ZIP"
  printf 'a note' >"$SANDBOX/area/NOTE.TXT" && touch -d "1996-01-01 12:00" "$SANDBOX/area/NOTE.TXT"
  run_sweep --index=dupes.db area
  expect_eq "$STATUS" 0 "first sweep" || return 1
  [[ $OUT == *"Index $SANDBOX/dupes.db: 2 added, 0 updated, 0 dropped, 0 unchanged"* ]] || fail "first: $OUT" || return 1
  expect_text "$(index_rows)" "area/NOTE.TXT|$(sha12 "$SANDBOX/area/NOTE.TXT")|0
area/dos/GAME.ZIP|$(sha12 "$SANDBOX/area/dos/GAME.ZIP")|1" "rows" || return 1
  # An unchanged file is not read again: bytes changed behind the same size,
  # time and inode keep the hash the index has.
  local stamp before
  before=$(sha12 "$SANDBOX/area/NOTE.TXT")
  stamp=$(stat -c %y "$SANDBOX/area/NOTE.TXT")
  printf 'A NOTE' | dd of="$SANDBOX/area/NOTE.TXT" conv=notrunc status=none
  touch -d "$stamp" "$SANDBOX/area/NOTE.TXT"
  run_sweep --index=dupes.db area
  [[ $OUT == *": 0 added, 0 updated, 0 dropped, 2 unchanged"* ]] || fail "second: $OUT" || return 1
  expect_eq "$(index_rows | head -1)" "area/NOTE.TXT|$before|0" "not hashed again" || return 1
  # Changed, gone and new files.
  printf 'another note' >"$SANDBOX/area/NOTE.TXT"
  rm "$SANDBOX/area/dos/GAME.ZIP"
  printf 'GIF89a' >"$SANDBOX/area/PIC.GIF" && touch -d "1996-01-01 12:00" "$SANDBOX/area/PIC.GIF"
  run_sweep --index=dupes.db area
  [[ $OUT == *": 1 added, 1 updated, 1 dropped, 0 unchanged"* ]] || fail "third: $OUT" || return 1
  expect_text "$(index_rows)" "area/NOTE.TXT|$(sha12 "$SANDBOX/area/NOTE.TXT")|0
area/PIC.GIF|$(sha12 "$SANDBOX/area/PIC.GIF")|0" "rows after the changes" || return 1
  # A sweep of another PATH leaves this one's entries alone.
  mkdir -p "$SANDBOX/other"
  run_sweep --index=dupes.db other
  expect_eq "$(index_rows | wc -l)" 2 "rows after another PATH" || return 1
  # An index inside the area is the sweep's own, never one of its files.
  run_sweep --index=area/self.db area
  [[ $OUT == *"Index $SANDBOX/area/self.db: 2 added, 0 updated, 0 dropped, 0 unchanged"* ]] || fail "inside: $OUT" || return 1
  expect_eq "$(sqlite3 "$SANDBOX/area/self.db" "SELECT count(*) FROM files WHERE path LIKE '%self.db%'")" 0 \
    "the index's own files"
}

test_run_rejects_what_the_area_has() {
  dup_cfg
  mkdir -p "$SANDBOX/area/dos"
  packed zip "$SANDBOX/area/dos/GAME.ZIP"
  printf 'a note' >"$SANDBOX/area/NOTE.TXT" && touch -d "1996-01-01 12:00" "$SANDBOX/area/NOTE.TXT"
  run_sweep --index=dupes.db area
  expect_eq "$STATUS" 0 "sweep" || return 1
  # The same bytes under another name.
  cp "$SANDBOX/area/NOTE.TXT" "$SANDBOX/up/MINE.TXT"
  run_velmor "$SANDBOX/up/" MINE .TXT
  expect_contains "$SANDBOX/velmor.log" "VELMOR Rejected, duplicate of $SANDBOX/area/NOTE.TXT : $SANDBOX/up/MINE.TXT, moved to $SANDBOX/bad/MINE.TXT; same bytes" || return 1
  expect_file "$SANDBOX/bad/MINE.TXT" || return 1
  expect_no_file "$SANDBOX/up/MINE.TXT" || return 1
  expect_no_file "$SANDBOX/misc/FILE_OK.BBS" || return 1
  expect_contains "$SANDBOX/misc/FILE_BAD.BBS" ", but this file is already in the file area as NOTE.TXT" || return 1
  # The ZIP repacked as ARJ, through velmor-test.
  packed arj "$SANDBOX/up/GAME.ARJ"
  OUT=$(cd "$SANDBOX" && "$VELMOR_BIN_DIR/velmor-test" --print-duplicate "$SANDBOX/up/GAME.ARJ" 2>/dev/null)
  expect_eq "$?" 1 "velmor-test status" || return 1
  [[ $OUT == *"velmor-test: rejected"$'\n'"duplicate of $SANDBOX/area/dos/GAME.ZIP; same members, repacked" ]] ||
    fail "velmor-test: $OUT" || return 1
  expect_file "$SANDBOX/bad/GAME.ARJ" || return 1
  # One member changed is no duplicate, and is added.
  mkdir -p "$SANDBOX/stage"
  printf 'MZ game 2' >"$SANDBOX/stage/GAME.EXE" && printf 'read me' >"$SANDBOX/stage/README.TXT"
  touch -d "1995-01-02 12:00" "$SANDBOX/stage/"*
  (cd "$SANDBOX/stage" && arj a -y "$SANDBOX/up/GAME2.ARJ" GAME.EXE README.TXT >/dev/null)
  run_velmor "$SANDBOX/up/" GAME2 .ARJ
  expect_contains "$SANDBOX/velmor.log" "VELMOR Accepted : $SANDBOX/up/GAME2.ARJ" || return 1
  expect_eq "$(sqlite3 "$SANDBOX/dupes.db" "SELECT count(*) FROM files WHERE path = '$SANDBOX/up/GAME2.ARJ'")" 1 \
    "the accepted upload in the index" || return 1
  # A file deleted from the area since the sweep is no original.
  rm "$SANDBOX/area/NOTE.TXT"
  printf 'a note' >"$SANDBOX/up/AGAIN.TXT"
  run_velmor "$SANDBOX/up/" AGAIN .TXT
  expect_contains "$SANDBOX/velmor.log" "VELMOR Accepted : $SANDBOX/up/AGAIN.TXT"
}

test_same_file_on_two_nodes_at_once() {
  write_cfg "DUPEINDEX $SANDBOX/dupes.db"
  mkdir -p "$SANDBOX/area"
  "$SWEEP" --config-dir="$SANDBOX" --index="$SANDBOX/dupes.db" "$SANDBOX/area" >/dev/null 2>&1
  local round accepted
  for round in 1 2 3 4 5; do
    mkdir -p "$SANDBOX/node1" "$SANDBOX/node2"
    printf 'picture %s' "$round" >"$SANDBOX/node1/P$round.GIF"
    cp "$SANDBOX/node1/P$round.GIF" "$SANDBOX/node2/Q$round.GIF"
    (cd "$SANDBOX" && "$VELMOR" "$SANDBOX/node1/" "P$round" .GIF >/dev/null 2>&1) &
    (cd "$SANDBOX" && "$VELMOR" "$SANDBOX/node2/" "Q$round" .GIF >/dev/null 2>&1) &
    wait
    accepted=$( (ls "$SANDBOX/node1" "$SANDBOX/node2" | grep -c "$round.GIF") || true)
    expect_eq "$accepted" 1 "uploads of round $round left for the BBS" || return 1
    expect_eq "$(grep -c "Rejected, duplicate of $SANDBOX/node[12]/[PQ]$round.GIF" "$SANDBOX/velmor.log")" 1 \
      "duplicates of round $round" || return 1
  done
}

test_unusable_index_rejects_nothing() {
  write_cfg "DUPEINDEX $SANDBOX/dupes.db"
  upload PIC.GIF 1995-01-01
  run_velmor "$SANDBOX/up/" PIC .GIF
  expect_contains "$SANDBOX/velmor.log" "VELMOR Duplicate index missing, upload not checked for duplicates : $SANDBOX/dupes.db; no such file" || return 1
  expect_contains "$SANDBOX/velmor.log" "VELMOR Accepted : $SANDBOX/up/PIC.GIF" || return 1
  run_velmor --check
  [[ $OUT == *"warning: DUPEINDEX $SANDBOX/dupes.db is missing (no such file): runs check no upload for duplicates"* ]] ||
    fail "--check: $OUT" || return 1
  # Not an index at all.
  printf 'not a database, only text that is long enough to be read as a header of one' >"$SANDBOX/dupes.db"
  upload PIC2.GIF 1995-01-01
  run_velmor "$SANDBOX/up/" PIC2 .GIF
  expect_contains "$SANDBOX/velmor.log" "VELMOR Duplicate index damaged, upload not checked for duplicates : $SANDBOX/dupes.db" || return 1
  expect_file "$SANDBOX/up/PIC2.GIF" || return 1
  run_velmor --check
  [[ $OUT == *"warning: DUPEINDEX $SANDBOX/dupes.db is damaged"* ]] || fail "--check: $OUT" || return 1
  # A working index: no finding.
  rm "$SANDBOX/dupes.db"
  "$SWEEP" --config-dir="$SANDBOX" --index="$SANDBOX/dupes.db" "$SANDBOX/misc" >/dev/null 2>&1
  run_velmor --check
  [[ $OUT != *DUPEINDEX* ]] || fail "--check of a working index: $OUT"
}
