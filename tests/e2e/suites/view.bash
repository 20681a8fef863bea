# velmor-view: the command line, the terminal rendering, and the HTML page as
# a browser builds it.

VIEW="$VELMOR_BIN_DIR/velmor-view"
VIEW_FIXTURES=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../fixtures/view" && pwd)

# The two golden verdicts, under the names VELMOR gives them.
put_verdicts() {
  cp "$VIEW_FIXTURES/ok.bbs" "$SANDBOX/misc/FILE_OK.BBS"
  cp "$VIEW_FIXTURES/unwanted.bbs" "$SANDBOX/misc/FILE_BAD.BBS"
}

test_terminal_rendering_matches_golden() {
  put_verdicts
  "$VIEW" misc/FILE_OK.BBS >ok.out || fail "status $? for FILE_OK.BBS" || return 1
  cmp ok.out "$VIEW_FIXTURES/ok.ansi" || fail "FILE_OK.BBS rendering differs" || return 1
  "$VIEW" misc/FILE_BAD.BBS >bad.out || fail "status $? for FILE_BAD.BBS" || return 1
  cmp bad.out "$VIEW_FIXTURES/unwanted.ansi" || fail "FILE_BAD.BBS rendering differs"
}

test_html_matches_golden() {
  put_verdicts
  "$VIEW" --html misc/FILE_OK.BBS >ok.html || fail "status $?" || return 1
  cmp ok.html "$VIEW_FIXTURES/ok.html" || fail "FILE_OK.BBS page differs" || return 1
  "$VIEW" --html -- misc/FILE_BAD.BBS >bad.html || fail "status $?" || return 1
  cmp bad.html "$VIEW_FIXTURES/unwanted.html" || fail "FILE_BAD.BBS page differs"
}

# Each wrong command line: status 2, one line on standard error, nothing on
# standard output.
test_usage_errors() {
  local -a cases=("" "--html" "--bogus misc/X" "-x misc/X" "misc/X misc/Y" "--html misc/X misc/Y")
  local args status
  for args in "${cases[@]}"; do
    # shellcheck disable=SC2086
    "$VIEW" $args >out 2>err
    status=$?
    expect_eq "$status" 2 "status for [$args]" || return 1
    expect_eq "$(wc -l <err)" 1 "stderr lines for [$args]" || return 1
    expect_contains err "usage: velmor-view [--html] FILE" || return 1
    [ ! -s out ] || fail "stdout for [$args]: $(cat out)" || return 1
  done
  "$VIEW" --help >out 2>err || fail "--help status $?" || return 1
  expect_eq "$(cat out)" "usage: velmor-view [--html] FILE | --help | --version" "--help output"
}

test_unreadable_file_is_status_1() {
  local target status
  for target in misc/MISSING.BBS misc; do
    "$VIEW" "$target" >out 2>err
    status=$?
    expect_eq "$status" 1 "status for $target" || return 1
    expect_eq "$(wc -l <err)" 1 "stderr lines for $target" || return 1
    expect_contains err "cannot read $target" || return 1
  done
}

# Control bytes in a file never reach the terminal raw.
test_control_bytes_are_shown_not_sent() {
  printf 'A\033[2J\033]0;title\007\r\n\x16\x01' >misc/EVIL.BBS
  "$VIEW" misc/EVIL.BBS >out || fail "status $?" || return 1
  # Drop our own SGR and clear sequences; nothing else may be a control byte.
  if sed -e 's/\x1b\[[0-9;]*[mK]//g' out | tr -d '\n' | LC_ALL=C grep -q '[[:cntrl:]]'; then
    fail "raw control byte in: $(od -c out)" || return 1
  fi
  grep -qF '␛' out || fail "escape not shown as a control picture"
}

# chromium_dom PAGE: the DOM of the local file PAGE after headless Chromium
# has loaded it.
chromium_dom() {
  local profile
  profile=$(mktemp -d "$SANDBOX/profile.XXXXXX")
  timeout 180 chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$profile" --dump-dom "file://$1" 2>>"$SANDBOX/chromium.err"
}

# The text a reader sees: tags dropped, the few entities VELMOR text can hold
# turned back.
dom_text() {
  sed -e 's/<[^>]*>//g' -e 's/&nbsp;/\xc2\xa0/g' -e 's/&lt;/</g' -e 's/&gt;/>/g' -e 's/&amp;/\&/g' "$1"
}

expect_lines() {  # FILE LINE...: every LINE is a whole line of FILE
  local file=$1 line
  shift
  for line in "$@"; do
    grep -qxF -- "$line" "$file" || fail "$file lacks the line [$line]" || return 1
  done
}

test_html_in_chromium() {
  if ! command -v chromium >/dev/null 2>&1; then
    echo "SKIP test_html_in_chromium: chromium is not installed (scripts/test installs it)"
    return 0
  fi
  put_verdicts
  "$VIEW" --html misc/FILE_OK.BBS >"$SANDBOX/ok.html" || fail "status $?" || return 1
  "$VIEW" --html misc/FILE_BAD.BBS >"$SANDBOX/bad.html" || fail "status $?" || return 1
  chromium_dom "$SANDBOX/ok.html" >ok.dom || fail "chromium failed: $(tail -3 chromium.err)" || return 1
  chromium_dom "$SANDBOX/bad.html" >bad.dom || fail "chromium failed: $(tail -3 chromium.err)" || return 1
  dom_text ok.dom >ok.txt
  dom_text bad.dom >bad.txt

  local rule top bottom middle empty upload_ok upload_bad
  rule=$(printf '═%.0s' $(seq 76))
  top="╔${rule}╗"
  middle="╠${rule}╣"
  bottom="╚${rule}╝"
  empty="║$(printf '%76s' '')║"
  upload_ok="║           uploaded file  : FILE.ZIP       file date : 05.03.93             ║"
  upload_bad="║           uploaded file  : SETUP.EXE      file date : 12.06.94             ║"
  expect_lines ok.txt "$top" "$middle" "$bottom" "$empty" "$upload_ok" \
    "║               VELMOR v1.00  Upload- and Virii Checker                      ║" \
    "║          file type : [ ] graphics  [ ] ANSI           [ ] sound            ║" \
    "║                      [X] archive   [ ] EXE/COM/SFX    [ ] unknown          ║" \
    "║          Newest file : README.TXT     15.07.94      1234 byte(s)           ║" \
    "║          Oldest file : PROGRAM.EXE    01.02.93     56789 byte(s)           ║" \
    "Thanks for this magnificient upload ♠♠, everything checks out OK" \
    "Full credit given for your upload" || return 1
  expect_lines bad.txt "$top" "$middle" "$bottom" "$upload_bad" \
    "Sorry ♠♠, but the file you uploaded has an unwanted extension" \
    "The only extensions allowed are :" \
    "Archive Extensions: .ZIP .ARJ .LZH .ZOO .ARC .RAR " \
    "Strictly unwanted are :" \
    ".EXE " \
    "no credit will be given" || return 1
  grep -q 'class="f3 bl"' ok.dom || fail "the frame lost its colour class"
}

# The verdict files that velmor itself writes show without a single unknown
# byte, with every box line 78 columns wide.
test_velmor_verdicts_show_cleanly() {
  write_cfg
  upload PIC.GIF 1995-04-02
  upload SETUP.EXE 1994-06-12
  local name ext file line box_lines
  for name in PIC.GIF SETUP.EXE; do
    ext=.${name#*.}
    run_velmor "$SANDBOX/up/" "${name%.*}" "$ext"
    # shellcheck disable=SC2153  # STATUS is set by run_velmor
    expect_eq "$STATUS" 0 "velmor status for $name" || return 1
    file=misc/FILE_OK.BBS
    [ "$ext" == .GIF ] || file=misc/FILE_BAD.BBS
    "$VIEW" "$file" | sed -e 's/\x1b\[[0-9;]*[mK]//g' >"$name.txt" || fail "velmor-view status for $name" || return 1
    # Control pictures are U+2400 to U+243F: bytes E2 90 xx.
    if LC_ALL=C grep -q $'\xe2\x90' "$name.txt"; then
      fail "$file shows unknown bytes: $(LC_ALL=C grep $'\xe2\x90' "$name.txt")" || return 1
    fi
    box_lines=0
    while IFS= read -r line; do
      case $line in
        [╔║╠╚]*)
          box_lines=$((box_lines + 1))
          expect_eq "$(LC_ALL=C.UTF-8 bash -c 'echo ${#1}' _ "$line")" 78 "width of [$line]" || return 1
          ;;
      esac
    done <"$name.txt"
    [ "$box_lines" -ge 9 ] || fail "$file: only $box_lines box lines" || return 1
  done
  expect_contains PIC.GIF.txt "Full credit given for your upload" &&
    expect_contains SETUP.EXE.txt "Sorry ♠♠, but the file you uploaded has an unwanted extension"
}
