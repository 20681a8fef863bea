# The Debian package: built with cpack from the build directory, checked by
# lintian, installed with dpkg -i, used, removed with dpkg -r; nothing of it
# may be left. It needs root, takes its turn with any other package test on
# the machine, and never touches a velmor package that was there before.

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
  lintian --fail-on error "$deb" >"$SANDBOX/lintian.out" 2>&1 ||
    fail "lintian: $(cat "$SANDBOX/lintian.out")" || return 1
  local files
  files=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|')

  PACKAGE_INSTALLED=1
  trap remove_test_package EXIT
  trap 'remove_test_package; exit 130' INT
  trap 'remove_test_package; exit 143' TERM
  dpkg -i "$deb" >"$SANDBOX/dpkg.out" 2>&1 || fail "dpkg -i: $(cat "$SANDBOX/dpkg.out")" || return 1
  [ -x /usr/bin/velmor ] && [ -x /usr/bin/velmor-cmd ] && [ -x /usr/bin/velmor-test ] ||
    fail "programs not installed in /usr/bin" || return 1
  [ -f /usr/share/man/man1/velmor.1.gz ] || fail "no man page" || return 1

  # A sandbox configuration with scripted children; velmor finds the
  # installed velmor-cmd beside itself.
  write_cfg
  printf 'banner\n' >"$SANDBOX/banner.txt"
  OUT=$(cd "$SANDBOX" && /usr/bin/velmor --check)
  expect_eq "$?" 0 "status of velmor --check" || return 1
  [[ $OUT == *"VELMOR.CFG: 0 errors, 1 warning" ]] || fail "--check: $OUT" || return 1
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
