# The Debian package: built with cpack from the build directory, checked by
# lintian, unpacked with dpkg-deb -x into a private root in the sandbox and
# used there. The machine's own package database and /usr are never touched:
# a velmor the sysop installed stays as it was, and none is installed.

PACKAGE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)

# guide_install_row WHERE: the names the guide's installation table gives
# for the folder WHERE (its second column), one a line.
guide_install_row() {
  # shellcheck disable=SC2016 # the backquotes are the guide's
  awk -v where="| \`$1\` |" '/^\| Installed \| Where \|$/ { t = 1; next } t && !/^\|/ { exit }
    t && index($0, where) { print }' "$PACKAGE_ROOT/docs/guide.md" | grep -o '`[^`]*`' | tr -d '`' | grep -vx "$1" | sort -u
}

# What dpkg knows of velmor on this machine, to show it did not change.
installed_state() {
  dpkg-query -W -f='${Status} ${Version}' velmor 2>/dev/null || echo "not known"
}

test_debian_package_builds_unpacks_and_works() {
  # The package is made from the normal build; the sanitizer pass checks
  # the code, which the other suites run.
  if grep -q '^VELMOR_SANITIZE:BOOL=ON$' "$VELMOR_BIN_DIR/CMakeCache.txt" 2>/dev/null; then
    skip_test "no package is made from a sanitizer build"
    return
  fi
  local tool
  for tool in cpack dpkg-deb dpkg-query lintian; do
    command -v "$tool" >/dev/null || { skip_test "$tool is not installed (scripts/test installs it)"; return; }
  done
  local before
  before=$(installed_state)

  (cd "$VELMOR_BIN_DIR" && cpack -G DEB -B "$SANDBOX/pkg") >"$SANDBOX/cpack.out" 2>&1 ||
    fail "cpack failed: $(cat "$SANDBOX/cpack.out")" || return 1
  local deb=$SANDBOX/pkg/velmor_1.00-1_amd64.deb
  expect_file "$deb" || return 1
  [[ $(dpkg-deb -f "$deb" Depends) == *libc6* ]] || fail "Depends: $(dpkg-deb -f "$deb" Depends)" || return 1
  expect_eq "$(dpkg-deb -f "$deb" Recommends)" "unzip, p7zip-full, zip, arj, lhasa, nomarch, unar, clamav" Recommends || return 1
  # No error and no warning.
  lintian --fail-on error,warning "$deb" >"$SANDBOX/lintian.out" 2>&1
  local findings
  findings=$(grep -v -e 'running with root privileges' "$SANDBOX/lintian.out")
  expect_eq "$findings" "" "lintian findings" || return 1
  # Nothing of the tests is packaged, and the tests can be left out of a build.
  ! grep -q -i -e test_ -e gtest <<<"$(dpkg-deb -c "$deb")" || fail "test files in the package" || return 1
  cmake -S "$PACKAGE_ROOT" -B "$SANDBOX/notests" -G Ninja -DVELMOR_TESTS=OFF >"$SANDBOX/cmake.out" 2>&1 ||
    fail "cmake -DVELMOR_TESTS=OFF: $(cat "$SANDBOX/cmake.out")" || return 1
  ! ninja -C "$SANDBOX/notests" -t targets all | grep -q velmor_unit_tests ||
    fail "-DVELMOR_TESTS=OFF still builds the unit tests" || return 1

  # The package runs no script when installed or removed, so its files,
  # unpacked, are all an installation holds.
  dpkg-deb -e "$deb" "$SANDBOX/control" || fail "dpkg-deb -e failed" || return 1
  expect_eq "$(find "$SANDBOX/control" -type f -printf '%f\n' | grep -v -x -e control -e md5sums)" "" "maintainer scripts" ||
    return 1
  local root=$SANDBOX/root
  dpkg-deb -x "$deb" "$root" || fail "dpkg-deb -x failed" || return 1
  local program page
  for program in velmor velmor-cmd velmor-test velmor-sweep velmor-scan velmor-view; do
    [ -x "$root/usr/bin/$program" ] || fail "$program not in /usr/bin" || return 1
    expect_file "$root/usr/share/man/man1/$program.1.gz" || return 1
  done
  for page in "$PACKAGE_ROOT"/docs/*.1; do
    expect_file "$root/usr/share/man/man1/${page##*/}.gz" || return 1
  done
  for program in velmor-unzip velmor-unarj velmor-unlzh velmor-unzoo velmor-unarc zip-comment velmor-unpack-helper; do
    [ -x "$root/usr/lib/velmor/$program" ] || fail "$program not in /usr/lib/velmor" || return 1
  done
  # The guide's installation table and velmor(1)'s SEE ALSO name what the
  # package holds, no more and no less.
  local pages
  pages=$(find "$root/usr/share/man/man1" -type f -printf '%f\n' | sed 's/\.gz$//' | sort)
  expect_text "$(guide_install_row bin/)" "$(find "$root/usr/bin" -type f -printf '%f\n' | sort)" \
    "the guide's bin/ against the package" || return 1
  expect_text "$(guide_install_row lib/velmor/)" "$(find "$root/usr/lib/velmor" -maxdepth 1 \( -type f -o -type l \) -printf '%f\n' | sort)" \
    "the guide's lib/velmor/ against the package" || return 1
  expect_text "$(guide_install_row share/man/man1/)" "$pages" "the guide's man pages against the package" || return 1
  # The documents and examples; the changelog and copyright are Debian's own.
  expect_text "$(guide_install_row share/doc/velmor/)" \
    "$(cd "$root/usr/share/doc/velmor" && find . -type f ! -name changelog.Debian.gz ! -name copyright | sed 's|^\./||' | sort)" \
    "the guide's share/doc/velmor/ against the package" || return 1
  local see_also
  see_also=$(zcat "$root/usr/share/man/man1/velmor.1.gz" | sed -n '/^\.SH SEE ALSO/,/^\.SH [^S]/p' |
    sed -n 's/^\.BR \([^ ]*\) (1).*/\1.1/p' | sed 's/\\//g' | sort)
  expect_text "$see_also" "$(grep -vx velmor.1 <<<"$pages")" "velmor(1)'s SEE ALSO against the package" || return 1
  # The Debian changelog names every program the package installs.
  for program in "$root"/usr/bin/*; do
    zgrep -qw -- "${program##*/}" "$root/usr/share/doc/velmor/changelog.Debian.gz" ||
      fail "the changelog lacks ${program##*/}" || return 1
  done
  grep -q '^License: Expat$' "$root/usr/share/doc/velmor/copyright" || fail "no licence in copyright" || return 1
  expect_file "$root/usr/share/doc/velmor/examples/velmor.logrotate" || return 1
  expect_file "$root/usr/share/doc/velmor/examples/clamd-velmor.conf" || return 1
  grep -q '^ARCHIVERPATH /usr/lib/velmor/$' "$root/usr/share/doc/velmor/examples/VELMOR.CFG" ||
    fail "the packaged example does not name /usr/lib/velmor/" || return 1
  grep -q '^VIRPRG /usr/bin/velmor-scan$' "$root/usr/share/doc/velmor/examples/VELMOR.CFG" ||
    fail "the packaged example does not name /usr/bin/velmor-scan" || return 1

  # The packaged example, its directories pointed at a BBS in the sandbox,
  # its programs at the private root and ClamAV at the test database, tried
  # for real with the packaged adapters, samples and velmor-scan.
  mkdir -p "$SANDBOX/bbs/velmor/test" "$SANDBOX/bbs/velmor/bad" "$SANDBOX/bbs/misc"
  sed -e "s|/srv/bbs/|$SANDBOX/bbs/|g" -e "s| /usr/| $root/usr/|" \
    -e "s|^VIRPARA |VIRPARA --database=$PACKAGE_ROOT/tests/fixtures/clamav |" \
    "$root/usr/share/doc/velmor/examples/VELMOR.CFG" >"$SANDBOX/bbs/velmor/VELMOR.CFG"
  cp "$root/usr/share/doc/velmor/examples/banner.txt" "$SANDBOX/bbs/velmor/"
  local clean_env=(env -i PATH=/usr/bin:/bin VELMOR_AS_ROOT=quiet)
  OUT=$(cd "$SANDBOX/bbs/velmor" && "${clean_env[@]}" "$root/usr/bin/velmor" --check)
  expect_eq "$?" 0 "status of velmor --check: $OUT" || return 1
  expect_eq "$OUT" "VELMOR.CFG: 0 errors, 0 warnings" "velmor --check" || return 1
  expect_eq "$(listing "$SANDBOX/bbs/velmor/test")" "" "TESTDIR after the check" || return 1

  # A sandbox configuration with scripted children; velmor finds the
  # packaged velmor-cmd beside itself.
  write_cfg
  printf 'banner\n' >"$SANDBOX/banner.txt"
  upload PIC.GIF 1995-01-01
  OUT=$(cd "$SANDBOX" && "${clean_env[@]}" "$root/usr/bin/velmor-test" "$SANDBOX/up/PIC.GIF")
  expect_eq "$?" 0 "status of velmor-test" || return 1
  expect_file "$SANDBOX/misc/FILE_OK.BBS" || return 1
  upload BAD.EXE 1995-01-01
  OUT=$(cd "$SANDBOX" && "${clean_env[@]}" "$root/usr/bin/velmor" "$SANDBOX/up/" BAD .EXE)
  expect_eq "$?" 0 "status of velmor" || return 1
  expect_file "$SANDBOX/bad/BAD.EXE" || return 1

  # Once velmor is removed, the hook that starts it exits with 127 and
  # leaves the upload where it is, with no verdict: a BBS must take that as
  # not checked.
  rm -f "$SANDBOX/misc/"*.BBS
  upload GONE.ZIP 1995-01-01
  rm "$root/usr/bin/velmor"
  # shellcheck disable=SC2016 # the guide's third kind of hook, its paths in the sandbox
  "${clean_env[@]}" /bin/sh -c 'cd "$0" && exec "$1"/usr/bin/velmor "$2" "$3" "$4"' "$SANDBOX" "$root" "$SANDBOX/up/" GONE .ZIP \
    >/dev/null 2>&1
  expect_eq "$?" 127 "status of the hook without velmor" || return 1
  expect_file "$SANDBOX/up/GONE.ZIP" || return 1
  expect_eq "$(listing "$SANDBOX/misc")" "" "verdict files without velmor" || return 1

  expect_eq "$(installed_state)" "$before" "the machine's velmor package" || return 1
}
