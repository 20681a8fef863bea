# Hostile upload names. A caller picks the upload's name; whatever it holds,
# the run ends normally, the upload ends up exactly where it should, no other
# file in the upload area, BADDIR, TESTDIR or the start directory changes,
# and no program runs that the configuration did not name.

# The names, without extension. Every piece that an interpreter with
# chaining, pipes or substitution would run is called "canary": programs of
# that name wait on PATH and in the start directory and must never run.
HOSTILE_NAMES=(
  'my file'
  '  lead and trail  '
  $'tab\there'
  'say "hi"'
  'q" & canary & "q'
  'q"" canary ""q'
  '"'
  'a*'
  '*'
  'a?c'
  '*.*'
  'a & canary & b'
  'a && canary'
  'a|canary|b'
  'a || canary'
  'a;canary;b'
  'a > victim'
  'a >> victim'
  'a < victim'
  '>victim'
  '<victim'
  '%COMSPEC% %PATH%'
  '%s%n%s%n%x%%'
  '$(canary)'
  '${HOME}$PATH'
  '`canary`'
  '(canary)'
  "it's"
  'back\slash\\'
  '-rf'
  '-r'
  '+r -s -h'
  $'line\nbreak'
  $'\xe9t\xe9 \xff\x80\x81'
  'Ünïcödé'
  "$(printf 'L%.0s' {1..246})"
)

# A program that records its arguments (argv[0] is beyond a script's reach),
# NUL-separated, in calls/NAME.N, then runs BODY. Names with line feeds stay
# unambiguous in the record.
recorder() {  # NAME BODY
  cat >"$SANDBOX/bin/$1" <<SCRIPT
#!/usr/bin/env bash
n=1; while [ -e "$SANDBOX/calls/$1.\$n" ]; do n=\$((n + 1)); done
printf '%s\0' "\$@" >"$SANDBOX/calls/$1.\$n"
$2
SCRIPT
  chmod +x "$SANDBOX/bin/$1"
}

# The interpreter velmor runs (COMSPEC): records every command text, then
# hands it to the real velmor-cmd.
recording_interpreter() {
  cat >"$SANDBOX/bin/cmd" <<SCRIPT
#!/usr/bin/env bash
printf '%s\0' "\$2" >>"$SANDBOX/calls/cmd"
exec "$VELMOR_CMD" "\$@"
SCRIPT
  chmod +x "$SANDBOX/bin/cmd"
  export COMSPEC="$SANDBOX/bin/cmd"
}

# The children, the canaries, the interpreter and the configuration, once
# per table.
hostile_programs() {
  recorder unpack 'exit 0'
  # The scanner keeps the names of the ordinary files it was shown.
  recorder scan "find . -maxdepth 1 -type f -printf '%P\0' | LC_ALL=C sort -z >\"$SANDBOX/calls/scan.\$n.saw\"
exit 0"
  recorder zipcomment 'exit 0'
  recorder canary 'exit 0'
  cp "$SANDBOX/bin/canary" "$SANDBOX/canary"
  recording_interpreter
  export PATH="$SANDBOX/bin:$PATH"
  write_cfg
}

# A fresh upload area, BADDIR, TESTDIR, MISCPATH and call record, each with
# files that must stay as they are.
hostile_areas() {
  rm -rf "$SANDBOX"/{up,bad,test,misc,calls} "$SANDBOX/velmor.log"
  mkdir -p "$SANDBOX"/{up,bad,test/sub,misc,calls}
  printf 'kept\n' >"$SANDBOX/test/sub/a.ZIP"
  printf 'older\n' >"$SANDBOX/bad/OLD.EXE"
  printf 'earlier\n' >"$SANDBOX/misc/NEWS.BBS"
}

# decoys NAME EXT: files next to NAME+EXT that a split word, an expanded
# wildcard or a dropped quote would reach instead of (or besides) it.
decoys() {
  local name=$1 ext=$2 d w
  local -a list=("a$ext" "ab$ext" "abc$ext" "x$ext" "$name" "$name$ext.bak" "${name//[*?]/x}$ext" victim canary
    "-r" "q$ext" "say$ext" "L$ext")
  for w in $name; do list+=("$w" "$w$ext"); done
  for d in "${list[@]}"; do
    [ -n "$d" ] && [ "$d" != "$name$ext" ] && [[ $d != */* ]] || continue
    printf 'decoy\n' >"$SANDBOX/up/$d"
  done
  touch -d '1995-05-05 12:00' "$SANDBOX"/up/*
}

# snapshot [FROM TO]: every file and directory of the sandbox a run may not
# touch, with its type, size, mode and modification time, one per line.
# With FROM and TO, the entry FROM is listed as if it stood at TO.
snapshot() {
  # Byte-wise: bash's read loses a delimiter after a broken UTF-8 sequence.
  local LC_ALL=C from=${1:-} to=${2:-} p a
  (cd "$SANDBOX" && find . -mindepth 1 \( -path ./calls -o -path ./bin \) -prune -o \
    \( -type d -printf '%p\0d\0' \) -o -printf '%p\0%y %s %m %T@\0') |
    while IFS= read -r -d '' p && IFS= read -r -d '' a; do
      p=${p#./}
      case $p in velmor.log | stderr | misc/FILE_OK.BBS | misc/FILE_BAD.BBS) continue ;; esac
      [ "$p" != "$from" ] || p=$to
      printf '%q %s\n' "$p" "$a"
    done | LC_ALL=C sort
}

# NUL-separated records as lines, each shown with %q.
shown() { local LC_ALL=C x; while IFS= read -r -d '' x; do printf '%q\n' "$x"; done <"${1:-/dev/stdin}"; }

# Its arguments, one per line, as shown() shows a record.
expected() { local LC_ALL=C x; for x in "$@"; do printf '%q\n' "$x"; done; }

quote_word() { local v=${1//\"/\"\"}; printf '"%s"' "$v"; }

# run_hostile SCENARIO NAME: checks one upload with a hostile NAME.
#   rejected  NAME.EXE, unwanted: moved to BADDIR by attrib, copy and del
#   copied    NAME.GIF, graphics: copied into TESTDIR, scanned, left in place
#   unpacked  NAME.ZIP, archive: unpacked, scanned, commented, left in place
run_hostile() {
  local scenario=$1 name=$2 ext before after path q
  case $scenario in
    rejected) ext=.EXE ;;
    copied) ext=.GIF ;;
    unpacked) ext=.ZIP ;;
  esac
  hostile_areas
  path="$SANDBOX/up/$name$ext"
  q=$(quote_word "$path")
  decoys "$name" "$ext"
  printf 'upload\n' >"$path"
  touch -d '1995-06-01 12:00' "$path"
  before=$(snapshot)
  if [ $scenario == rejected ]; then
    after=$(snapshot "up/$name$ext" "bad/$name$ext")
  else
    after=$before
  fi

  run_velmor "$SANDBOX/up/" "$name" "$ext"
  expect_eq "$STATUS" 0 status || return 1
  expect_text "$(snapshot)" "$after" "files after the run (expected vs actual)" || return 1

  local summary calls
  calls=$(cd "$SANDBOX/calls" && printf '%s ' *)
  case $scenario in
    rejected)
      summary=$'Scan Result = 0\nType Result = -1'
      expect_eq "$calls" "cmd " "programs run" || return 1
      expect_text "$(shown "$SANDBOX/calls/cmd")" "$(expected "attrib $q -r -s -h" "copy $q $SANDBOX/bad" \
        "del $q")" "command lines" || return 1
      expect_file "$SANDBOX/misc/FILE_BAD.BBS" || return 1
      expect_no_file "$SANDBOX/misc/FILE_OK.BBS" || return 1
      ;;
    copied)
      summary=$'ARC  Result = 0\nDate Result = 0\nScan Result = 0\nType Result = 1'
      expect_eq "$calls" "cmd scan.1 scan.1.saw " "programs run" || return 1
      expect_text "$(shown "$SANDBOX/calls/cmd")" "$(expected "COPY $q $SANDBOX/test" \
        "ATTRIB $SANDBOX/test/*.* -r -s -h" "DEL $SANDBOX/test/*.* /N")" "command lines" || return 1
      expect_text "$(shown "$SANDBOX/calls/scan.1")" "$(expected -q "$SANDBOX/test/*.*")" \
        "scanner argv" || return 1
      expect_text "$(shown "$SANDBOX/calls/scan.1.saw")" \
        "$(printf '%s\0' "$name$ext" TEST.DAT | LC_ALL=C sort -z | shown)" "what the scanner saw" || return 1
      expect_file "$SANDBOX/misc/FILE_OK.BBS" || return 1
      ;;
    unpacked)
      summary=$'ARC  Result = 0\nDate Result = 0\nScan Result = 0\nType Result = 1'
      expect_eq "$calls" "cmd scan.1 scan.1.saw unpack.1 zipcomment.1 " "programs run" || return 1
      expect_text "$(shown "$SANDBOX/calls/cmd")" "$(expected "ATTRIB $SANDBOX/test/*.* -r -s -h" \
        "DEL $SANDBOX/test/*.* /N" "$SANDBOX/bin/zipcomment $q -z banner.txt")" "command lines" || return 1
      expect_text "$(shown "$SANDBOX/calls/unpack.1")" "$(expected e "$path")" \
        "unpacker argv" || return 1
      expect_text "$(shown "$SANDBOX/calls/zipcomment.1")" \
        "$(expected "$path" -z banner.txt)" "comment argv" || return 1
      expect_eq "$(tr -d '\0' <"$SANDBOX/calls/scan.1.saw")" TEST.DAT "what the scanner saw" || return 1
      expect_file "$SANDBOX/misc/FILE_OK.BBS" || return 1
      ;;
  esac
  [[ $OUT == *"$summary"* ]] || fail "summary lacks: $summary" || return 1
}

hostile_table() {  # SCENARIO
  local name failed=0
  hostile_programs
  for name in "${HOSTILE_NAMES[@]}"; do
    if ! run_hostile "$1" "$name"; then
      echo "  ... with the name $(printf '%q' "$name")" >&2
      failed=1
    fi
  done
  return $failed
}

test_hostile_names_of_rejected_uploads() { hostile_table rejected; }
test_hostile_names_of_copied_uploads() { hostile_table copied; }
test_hostile_names_of_unpacked_uploads() { hostile_table unpacked; }

# A relative upload path that starts with '-' never reads as an option: from
# TESTDIR on it reaches children whole from the start directory (the same
# file the caller named), and the commands of velmor-cmd take it as one
# quoted word, never as a switch.
test_relative_upload_paths_with_a_leading_dash() {
  hostile_programs
  local dir name ext path row
  for row in "|-x|.ZIP" "-up/|x|.ZIP"; do
    IFS='|' read -r dir name ext <<<"$row"
    hostile_areas
    path="$dir$name$ext"
    mkdir -p "$SANDBOX/$dir"
    printf 'upload\n' >"$SANDBOX/$path"
    run_velmor "$dir" "$name" "$ext"
    expect_eq "$STATUS" 0 "$path: status" || return 1
    expect_text "$(shown "$SANDBOX/calls/unpack.1")" "$(expected e "$SANDBOX/$path")" "$path: unpacker argv" || return 1
    expect_text "$(shown "$SANDBOX/calls/zipcomment.1")" "$(expected "$SANDBOX/$path" -z banner.txt)" \
      "$path: comment argv" || return 1
    expect_eq "$(shown "$SANDBOX/calls/cmd" | tail -n 1)" \
      "$(expected "$SANDBOX/bin/zipcomment \"$SANDBOX/$path\" -z banner.txt")" "$path: comment command" || return 1
    expect_file "$SANDBOX/$path" || return 1
    rm -rf "${SANDBOX:?}/$path" "$SANDBOX/-up"
  done
  for row in "|-rf|.EXE" "|-r|"; do
    IFS='|' read -r dir name ext <<<"$row"
    hostile_areas
    path="$name$ext"
    printf 'upload\n' >"$SANDBOX/$path"
    # Read-only: only an attrib that took the name as a file makes the copy
    # in BADDIR writable.
    chmod 0444 "$SANDBOX/$path"
    run_velmor "$dir" "$name" "$ext"
    expect_eq "$STATUS" 0 "$path: status" || return 1
    expect_text "$(shown "$SANDBOX/calls/cmd")" "$(expected "attrib \"$path\" -r -s -h" \
      "copy \"$path\" $SANDBOX/bad" "del \"$path\"")" "$path: command lines" || return 1
    expect_no_file "$SANDBOX/$path" || return 1
    expect_eq "$(cat "$SANDBOX/bad/$path")" upload "$path in the bad dir" || return 1
    expect_eq "$(stat -c %a "$SANDBOX/bad/$path")" 644 "$path: mode in the bad dir" || return 1
  done
}
