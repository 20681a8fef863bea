# Installation with "cmake --install" into a prefix in the sandbox, and a run
# of the installed VELMOR with the installed sample configuration.

INSTALL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)

install_into_sandbox() {
  cmake --install "$VELMOR_BIN_DIR" --prefix "$SANDBOX/prefix" >"$SANDBOX/install.out" 2>&1 ||
    fail "cmake --install failed: $(cat "$SANDBOX/install.out")"
}

test_install_lays_out_programs_helpers_and_documents() {
  install_into_sandbox || return 1
  local p=$SANDBOX/prefix f
  for f in bin/velmor bin/velmor-cmd bin/velmor-scan bin/velmor-test bin/velmor-sweep \
    lib/velmor/velmor-unzip lib/velmor/velmor-unarj lib/velmor/velmor-unlzh \
    lib/velmor/velmor-unzoo lib/velmor/velmor-unarc lib/velmor/zip-comment; do
    [ -f "$p/$f" ] && [ -x "$p/$f" ] || fail "not installed as a program: $f" || return 1
  done
  if [ -x "$VELMOR_BIN_DIR/velmor-view" ]; then
    [ -x "$p/bin/velmor-view" ] || fail "velmor-view not installed" || return 1
  fi
  # The adapters are the unpack helper under their names.
  [ ${#ADAPTER_NAMES[@]} -ge 5 ] || fail "velmor --list-formats names no adapters" || return 1
  for f in "${ADAPTER_NAMES[@]}"; do
    expect_eq "$(readlink "$p/lib/velmor/$f")" velmor-unpack-helper "$f" || return 1
  done
  expect_no_file "$p/lib/velmor/velmor-adapter.bash" || return 1
  for f in share/doc/velmor/README.md share/doc/velmor/guide.md share/doc/velmor/settings.md \
    share/doc/velmor/examples/VELMOR.CFG share/doc/velmor/examples/banner.txt; do
    expect_file "$p/$f" || return 1
  done
  # The example, written for /usr/local, names the prefix it is installed under.
  expect_text "$(cat "$p/share/doc/velmor/examples/VELMOR.CFG")" \
    "$(sed -e "s|/usr/local/|$p/|g" -e "s|prefix /usr/local;|prefix $p;|" "$INSTALL_ROOT/docs/examples/VELMOR.CFG")" \
    "installed VELMOR.CFG" || return 1
  for f in "${FORMAT_SAMPLES[@]}" VELMOR.TXT; do
    cmp -s "$INSTALL_ROOT/src/adapters/samples/$f" "$p/lib/velmor/samples/$f" || fail "sample $f not installed" || return 1
  done
  for f in velmor.1 velmor-view.1 velmor-cmd.1 velmor-test.1 velmor-scan.1 velmor-sweep.1; do
    if [ -f "$INSTALL_ROOT/docs/$f" ]; then
      expect_file "$p/share/man/man1/$f" || return 1
    fi
  done
}

test_installed_man_pages_render_without_warnings() {
  install_into_sandbox || return 1
  local page warnings found=0
  for page in "$SANDBOX"/prefix/share/man/man1/*.1; do
    [ -f "$page" ] || continue
    found=1
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    expect_eq "$warnings" "" "warnings of ${page##*/}" || return 1
    [[ $(MANWIDTH=80 man -l "$page" 2>/dev/null) == *NAME* ]] || fail "${page##*/} renders no NAME section" || return 1
  done
  if [ -f "$INSTALL_ROOT/docs/velmor.1" ]; then
    [ $found -eq 1 ] || fail "no man page installed"
  fi
}

# The installed programs and helpers work together: velmor finds velmor-cmd
# beside itself, the adapters their shared part, the sample configuration
# the installed paths once its prefix is ours.
test_installed_velmor_checks_a_zip_with_the_sample_configuration() {
  install_into_sandbox || return 1
  local p=$SANDBOX/prefix
  sed -e "s|/usr/local/|$p/|g" -e "s|/srv/bbs/velmor/|$SANDBOX/|g" -e "s|/srv/bbs/misc|$SANDBOX/misc|g" \
    -e "s|^VIRPARA |VIRPARA --database=$INSTALL_ROOT/tests/fixtures/clamav |" \
    "$p/share/doc/velmor/examples/VELMOR.CFG" >"$SANDBOX/VELMOR.CFG"
  cp "$p/share/doc/velmor/examples/banner.txt" "$SANDBOX/banner.txt"
  mkdir "$SANDBOX/stage"
  printf 'hello\n' >"$SANDBOX/stage/HELLO.TXT"
  touch -d "1995-01-02 12:00" "$SANDBOX/stage/HELLO.TXT"
  (cd "$SANDBOX/stage" && zip -q ../up/HELLO.ZIP HELLO.TXT) || return 1
  OUT=$(cd "$SANDBOX" && PATH=/usr/bin:/bin "$p/bin/velmor" "$SANDBOX/up/" HELLO .ZIP 2>"$SANDBOX/stderr")
  expect_eq "$?" 0 status || return 1
  [[ $OUT == *"Scan Result = 0"$'\n'"Type Result = 1"$'\n'"newest file =       HELLO.TXT date = 02.01.95  size = 6"* ]] ||
    fail "summary: $OUT" || return 1
  expect_contains "$SANDBOX/velmor.log" "Spawning UNPACK $p/lib/velmor/velmor-unzip -q $SANDBOX/up/HELLO.ZIP" || return 1
  expect_file "$SANDBOX/misc/FILE_OK.BBS" || return 1
  [[ $(unzip -z "$SANDBOX/up/HELLO.ZIP") == *"Checked and accepted by My BBS"* ]] || fail "no banner comment"
}

# Every program README, the guide, the settings reference and the manual
# pages name, and every manual page,
# is in the installation of the build scripts/demo makes (its folder, the
# default target, no tests). A program added to
# the installation but not to what that build makes fails here, as it
# would fail the demo on a fresh clone.
test_demo_build_installs_every_program_the_documents_name() {
  # The same sources build the same way in the sanitizer pass: once is
  # enough.
  if grep -q '^VELMOR_SANITIZE:BOOL=ON$' "$VELMOR_BIN_DIR/CMakeCache.txt" 2>/dev/null; then
    echo "  SKIPPED: the demo's build is checked in the normal pass" >&2
    return 0
  fi
  # The demo's own build folder, brought up to date the demo's way: after
  # scripts/demo (as in CI) there is nothing left to build.
  local build=${VELMOR_DEMO_BUILD_DIR:-$INSTALL_ROOT/build-demo}
  [[ $build == /* ]] || build=$INSTALL_ROOT/$build
  # shellcheck source=../../../scripts/lib/build.bash
  source "$INSTALL_ROOT/scripts/lib/build.bash"
  build_release "$INSTALL_ROOT" "$build" || fail "the demo's build failed" || return 1
  cmake --install "$build" --prefix "$SANDBOX/prefix" >"$SANDBOX/install.out" 2>&1 ||
    fail "cmake --install of the demo's build failed: $(tail -n 5 "$SANDBOX/install.out")" || return 1
  local p=$SANDBOX/prefix name page names
  # Words of the documents that look like VELMOR's programs, but for those
  # that name no program: the adapters' shared script (velmor-adapter.bash),
  # a benchmark's folder, the scratch folders in TESTDIR, the files the
  # unpack helper adds there for the layers it opened, the retry records in
  # BADDIR, and the guide's example
  # of a mistyped path. Link targets are left out: an anchor made from a
  # heading ("#what-velmor-refuses-to-do") names no program.
  names=$(cat "$INSTALL_ROOT/README.md" "$INSTALL_ROOT/docs/guide.md" "$INSTALL_ROOT/docs/settings.md" \
    "$INSTALL_ROOT"/docs/*.1 | sed 's/](\([^)]*\))/]/g' |
    grep -o 'velmor\(-[a-z0-9]*[a-z0-9]\)*\|zip-comment' | sort -u |
    grep -vx 'velmor-adapter\|velmor-bench-sigdb\|velmor-check\|velmor-layer\|velmor-retry\|velmor-unzipp\|velmor-e2e\|velmor-demo')
  [ -n "$names" ] || fail "no program names found in README.md, docs/guide.md, docs/settings.md and docs/*.1" || return 1
  for name in $names; do
    [ -x "$p/bin/$name" ] || [ -x "$p/lib/velmor/$name" ] ||
      fail "$name is named in README.md, the guide, the settings reference or a manual page but not installed by the demo's build" || return 1
  done
  for page in "$INSTALL_ROOT"/docs/*.1; do
    expect_file "$p/share/man/man1/${page##*/}" || return 1
  done
}
