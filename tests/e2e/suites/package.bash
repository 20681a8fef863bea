# The Debian package: built with cpack from the build directory, checked by
# lintian, installed with dpkg -i, used, removed with dpkg -r; nothing of it
# may be left. It needs root, takes its turn with any other package test on
# the machine, and never touches a velmor package that was there before.

PACKAGE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)

# Removes the package if this test installed it; safe to call twice.
remove_test_package() {
  if [ "${PACKAGE_INSTALLED:-0}" -eq 1 ]; then
    dpkg -r velmor >>"$SANDBOX/dpkg.out" 2>&1
    PACKAGE_INSTALLED=0
  fi
}

test_debian_package_installs_works_and_leaves_nothing() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "  SKIPPED: installing a package with dpkg -i needs root" >&2
    return 0
  fi
  # The package is made from the normal build; the sanitizer pass checks
  # the code, which the other suites run.
  if grep -q '^VELMOR_SANITIZE:BOOL=ON$' "$VELMOR_BIN_DIR/CMakeCache.txt" 2>/dev/null; then
    echo "  SKIPPED: no package is made from a sanitizer build" >&2
    return 0
  fi
  # One package test at a time: they would install and remove the same package.
  exec 9</var/lib/dpkg
  flock 9
  if dpkg-query -W -f='${Status}' velmor 2>/dev/null | grep -q ' installed$'; then
    echo "  SKIPPED: a velmor package is installed on this machine; it is left alone" >&2
    return 0
  fi

  (cd "$VELMOR_BIN_DIR" && cpack -G DEB -B "$SANDBOX/pkg") >"$SANDBOX/cpack.out" 2>&1 ||
    fail "cpack failed: $(cat "$SANDBOX/cpack.out")" || return 1
  local deb=$SANDBOX/pkg/velmor_1.00-1_amd64.deb
  expect_file "$deb" || return 1
  [[ $(dpkg-deb -f "$deb" Depends) == *libc6* ]] || fail "Depends: $(dpkg-deb -f "$deb" Depends)" || return 1
  expect_eq "$(dpkg-deb -f "$deb" Recommends)" "unzip, p7zip-full, zip, arj, lhasa, nomarch, unar, jq, clamav" Recommends || return 1
  # No error and no warning. velmor-scan's manual page comes with its own
  # rewrite; until docs/velmor-scan.1 exists its absence is the one warning.
  lintian --fail-on error,warning "$deb" >"$SANDBOX/lintian.out" 2>&1
  local findings
  findings=$(grep -v -e 'running with root privileges' "$SANDBOX/lintian.out")
  [ -f "$PACKAGE_ROOT/docs/velmor-scan.1" ] ||
    findings=$(grep -v -x 'W: velmor: no-manual-page \[usr/bin/velmor-scan\]' <<<"$findings")
  expect_eq "$findings" "" "lintian findings" || return 1
  # Nothing of the tests is packaged, and the tests can be left out of a build.
  ! grep -q -i -e test_ -e gtest <<<"$(dpkg-deb -c "$deb")" || fail "test files in the package" || return 1
  cmake -S "$PACKAGE_ROOT" -B "$SANDBOX/notests" -G Ninja -DVELMOR_TESTS=OFF >"$SANDBOX/cmake.out" 2>&1 ||
    fail "cmake -DVELMOR_TESTS=OFF: $(cat "$SANDBOX/cmake.out")" || return 1
  ! ninja -C "$SANDBOX/notests" -t targets all | grep -q velmor_unit_tests ||
    fail "-DVELMOR_TESTS=OFF still builds the unit tests" || return 1
  local files
  files=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|')

  PACKAGE_INSTALLED=1
  trap remove_test_package EXIT
  trap 'remove_test_package; exit 130' INT
  trap 'remove_test_package; exit 143' TERM
  dpkg -i "$deb" >"$SANDBOX/dpkg.out" 2>&1 || fail "dpkg -i: $(cat "$SANDBOX/dpkg.out")" || return 1
  [ -x /usr/bin/velmor ] && [ -x /usr/bin/velmor-cmd ] && [ -x /usr/bin/velmor-test ] && [ -x /usr/bin/velmor-sweep ] ||
    fail "programs not installed in /usr/bin" || return 1
  local page
  for page in velmor velmor-cmd velmor-test velmor-sweep velmor-view; do
    [ -f /usr/share/man/man1/$page.1.gz ] || fail "no man page $page.1" || return 1
  done
  # The Debian changelog names every program the package installs.
  local program
  for program in $(sed -n 's|^/usr/bin/||p' <<<"$files"); do
    zgrep -qw -- "$program" /usr/share/doc/velmor/changelog.Debian.gz || fail "the changelog lacks $program" || return 1
  done
  grep -q '^License: Expat$' /usr/share/doc/velmor/copyright || fail "no licence in copyright" || return 1
  expect_file /usr/share/doc/velmor/examples/velmor.logrotate || return 1

  # The packaged example, its directories pointed at a BBS in the sandbox
  # and ClamAV at the test database, tried for real with the installed
  # adapters, samples and velmor-scan.
  mkdir -p "$SANDBOX/bbs/velmor/test" "$SANDBOX/bbs/velmor/bad" "$SANDBOX/bbs/misc"
  sed -e "s|/srv/bbs/|$SANDBOX/bbs/|g" \
    -e "s|^VIRPARA |VIRPARA --database=$PACKAGE_ROOT/tests/fixtures/clamav |" \
    /usr/share/doc/velmor/examples/VELMOR.CFG >"$SANDBOX/bbs/velmor/VELMOR.CFG"
  cp /usr/share/doc/velmor/examples/banner.txt "$SANDBOX/bbs/velmor/"
  grep -q '^ARCHIVERPATH /usr/lib/velmor/$' "$SANDBOX/bbs/velmor/VELMOR.CFG" ||
    fail "the packaged example does not name /usr/lib/velmor/" || return 1
  OUT=$(cd "$SANDBOX/bbs/velmor" && env -i PATH=/usr/bin:/bin /usr/bin/velmor --check)
  expect_eq "$?" 0 "status of velmor --check: $OUT" || return 1
  expect_eq "$OUT" "VELMOR.CFG: 0 errors, 0 warnings" "velmor --check" || return 1
  expect_eq "$(listing "$SANDBOX/bbs/velmor/test")" "" "TESTDIR after the check" || return 1

  # A sandbox configuration with scripted children; velmor finds the
  # installed velmor-cmd beside itself.
  write_cfg
  printf 'banner\n' >"$SANDBOX/banner.txt"
  upload PIC.GIF 1995-01-01
  OUT=$(cd "$SANDBOX" && env -i PATH=/usr/bin:/bin /usr/bin/velmor-test "$SANDBOX/up/PIC.GIF")
  expect_eq "$?" 0 "status of velmor-test" || return 1
  expect_file "$SANDBOX/misc/FILE_OK.BBS" || return 1
  upload BAD.EXE 1995-01-01
  OUT=$(cd "$SANDBOX" && env -i PATH=/usr/bin:/bin /usr/bin/velmor "$SANDBOX/up/" BAD .EXE)
  expect_eq "$?" 0 "status of velmor" || return 1
  expect_file "$SANDBOX/bad/BAD.EXE" || return 1

  remove_test_package
  local status f
  status=$(dpkg-query -W -f='${Status}' velmor 2>/dev/null)
  [[ -z $status || $status == *not-installed ]] || fail "dpkg still knows velmor: $status" || return 1
  while IFS= read -r f; do
    case $f in
      */) [[ $f != */velmor/ ]] || [ ! -e "$f" ] || fail "left behind: $f" || return 1 ;;
      *) [ ! -e "$f" ] && [ ! -L "$f" ] || fail "left behind: $f" || return 1 ;;
    esac
  done <<<"$files"
}
