# The Debian package: cpack in the build directory makes
# velmor_1.00-1_amd64.deb with everything "cmake --install" puts under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmor)
set(CPACK_PACKAGE_VERSION 1.00)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(VELMOR_DEB_MAINTAINER "VELMOR maintainers <velmor@example.org>" CACHE STRING "Maintainer of the Debian package")
set(CPACK_PACKAGE_CONTACT "${VELMOR_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELMOR_DEB_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION 1.00)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends: what dpkg-shlibdeps finds the programs need.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Debian tools the shipped adapters drive, and ClamAV for velmor-scan.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "unzip, p7zip-full, zip, arj, lhasa, nomarch, unar, clamav")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "clamav-daemon, clamav-freshclam, bubblewrap")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "upload checker for bulletin board systems")
set(CPACK_PACKAGE_DESCRIPTION "\
VELMOR checks a file that a caller has uploaded to a BBS: its date, its type
by extension, the dates of the files inside an archive (unpacked by external
unpackers) and a virus scan by an external scanner. Rejected uploads are
moved aside, accepted ZIP files get a banner comment, and the verdict is left
as a display file for the caller. velmor-test gives the verdict as an exit
status for BBS packages that expect one; velmor-sweep re-checks a whole file
area without touching it.")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# After the files are staged: man pages and the changelog compressed as
# Debian wants them, the copyright file beside the documents.
set(CPACK_VELMOR_PACKAGING_DIR "${CMAKE_CURRENT_LIST_DIR}")
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/pre_build.cmake")
include(CPack)
