# The guide's "Several nodes" example, replayed as written: its three blocks
# (set-up commands, the lines to set in each node's VELMOR.CFG, the checks
# and the hooks) with /srv/bbs and /usr moved into the sandbox, the
# installation of this build in the sandbox's /usr, and a clamd of the
# test's own for the daemon the example expects.

NODES_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
# shellcheck source=tests/e2e/clamd_lib.bash
source "$NODES_ROOT/tests/e2e/clamd_lib.bash"

# nodes_block N: the Nth code block of the guide's "Several nodes" section.
nodes_block() {
  awk -v want="$1" '/^##+ / { inside = ($0 == "### Several nodes") ; next }
    inside && /^```/ { if (open) { open = 0 } else { n++; open = 1 }; next }
    inside && open && n == want' "$NODES_ROOT/docs/guide.md"
}

# The example's paths moved into the sandbox, the daemon named.
nodes_moved() {
  sed -e "s|/srv/bbs|$SANDBOX/srv/bbs|g" -e "s|/usr/|$SANDBOX/usr/|g" -e "s|--clamd |--clamd --config-file=$CLAMD_CONF |"
}

# set_line CFG LINE: LINE replaces the line of its key (or its commented
# ";KEY" line) in CFG, as a sysop edits the copy; appended when there is none.
set_line() {
  local cfg=$1 line=$2
  awk -v line="$line" -v key="${line%% *}" '
    !done && ($1 == key || $1 == ";" key) { print line; done = 1; next } { print }
    END { if (!done) print line }' "$cfg" >"$cfg.new" && mv "$cfg.new" "$cfg"
}

# zip_upload PATH MEMBER TEXT...: a ZIP dated 1995 with the members given.
zip_upload() {
  python3 - "$@" <<'PY'
import sys, zipfile
path, members = sys.argv[1], sys.argv[2:]
with zipfile.ZipFile(path, "w") as z:
    for name, text in zip(members[0::2], members[1::2]):
        z.writestr(zipfile.ZipInfo(name, (1995, 6, 1, 12, 0, 0)), text)
PY
  touch -d '1995-06-01 12:00' "$1"
}

test_several_nodes_example_passes_check_and_checks_uploads() {
  local tool
  for tool in clamd clamdscan unzip zip python3; do
    command -v "$tool" >/dev/null || { skip_test "$tool is not installed (scripts/test installs it)"; return; }
  done
  local setup lines checks
  setup=$(nodes_block 1)
  lines=$(nodes_block 2)
  checks=$(nodes_block 3)
  [ -n "$setup" ] && [ -n "$lines" ] && [ -n "$checks" ] || fail "the guide's Several nodes has no three blocks" || return 1
  cmake --install "$VELMOR_BIN_DIR" --prefix "$SANDBOX/usr" >"$SANDBOX/install.out" 2>&1 ||
    fail "cmake --install: $(cat "$SANDBOX/install.out")" || return 1
  start_clamd local || return 1
  # The BBS's own upload area, which the example takes as given.
  mkdir -p "$SANDBOX/srv/bbs/upload"

  bash -e -c "$(nodes_moved <<<"$setup")" >"$SANDBOX/setup.out" 2>&1 ||
    fail "the set-up block failed: $(cat "$SANDBOX/setup.out")" || return 1
  local d
  for d in node1/test node2/test bad; do
    expect_eq "$(stat -c %a "$SANDBOX/srv/bbs/$d")" 700 "mode of $d" || return 1
  done
  local node line
  for node in node1 node2; do
    while IFS= read -r line; do
      set_line "$SANDBOX/srv/bbs/$node/VELMOR.CFG" "$(nodes_moved <<<"${line//node1/$node}")"
    done <<<"$lines"
  done

  zip_upload "$SANDBOX/srv/bbs/upload/GAME.ZIP" README.TXT "a game" FILE_ID.DIZ "A GAME"
  zip_upload "$SANDBOX/srv/bbs/upload/DEMO.ZIP" DEMO.TXT "a demo"
  local n=0 out
  while IFS= read -r line; do
    n=$((n + 1))
    out=$(PATH="$SANDBOX/usr/bin:$PATH" bash -c "$(nodes_moved <<<"$line")" 2>&1)
    expect_eq "$?" 0 "status of line $n of the checks [$line]: $out" || return 1
    if [ $n -eq 1 ]; then
      # Each node's check shows the call the BBS makes for an upload there.
      local call n1 n2
      call='VELMOR.CFG: a call for the upload GAME.ZIP there: cd %s && velmor %s GAME .ZIP (DIRECTORY ends in /, EXT starts with .)'
      # shellcheck disable=SC2059
      n1=$(printf "$call" "$SANDBOX/srv/bbs/node1" "$SANDBOX/srv/bbs/upload/")
      # shellcheck disable=SC2059
      n2=$(printf "$call" "$SANDBOX/srv/bbs/node2" "$SANDBOX/srv/bbs/upload/")
      expect_text "$out" "$n1"$'\nVELMOR.CFG: 0 errors, 0 warnings\n'"$n2"$'\nVELMOR.CFG: 0 errors, 0 warnings' \
        "velmor --check of both nodes" || return 1
    else
      [[ $out == *"velmor-test: accepted" ]] || fail "line $n of the checks [$line] said: $out" || return 1
    fi
  done <<<"$checks"
  # Each node's verdict and description in its own folder; the shared
  # banner in the accepted ZIPs.
  expect_file "$SANDBOX/srv/bbs/node1/misc/FILE_OK.BBS" || return 1
  expect_file "$SANDBOX/srv/bbs/node2/misc/FILE_OK.BBS" || return 1
  expect_eq "$(cat "$SANDBOX/srv/bbs/node1/misc/FILE_ID.DIZ")" $'A GAME\r' "node 1's description" || return 1
  expect_no_file "$SANDBOX/srv/bbs/node2/misc/FILE_ID.DIZ" || return 1
  [[ $(unzip -z "$SANDBOX/srv/bbs/upload/DEMO.ZIP") == *"$(head -n 1 "$SANDBOX/srv/bbs/banner.txt")"* ]] ||
    fail "no banner in DEMO.ZIP" || return 1
  expect_eq "$(listing "$SANDBOX/srv/bbs/node1/test")$(listing "$SANDBOX/srv/bbs/node2/test")" "" "files left in TESTDIR" ||
    return 1
}
