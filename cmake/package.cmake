# The Debian package: `cpack -G DEB` in a build folder writes tarnleaf_<version>_<arch>.deb from the
# same install rules as `cmake --install`, under /usr. Its library dependencies come from what
# the binaries really link (dpkg-shlibdeps, from dpkg-dev); the viewer also needs Chromium.
set(CPACK_PACKAGE_NAME tarnleaf)
set(CPACK_PACKAGE_VENDOR "The Tarnleaf developers")
set(CPACK_PACKAGE_CONTACT "The Tarnleaf developers <https://github.com/kestrelbay/tarnleaf/issues>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "read untrusted Word documents safely")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Tarnleaf opens .docx, .dotx, .docm and .dotm files and shows a cleaned copy that holds only\n"
  "what is needed to show the text. Macros, ActiveX controls, embedded objects, remote\n"
  "templates and images, external links and DDE fields are left behind or neutralised.\n"
  "The package holds the viewer (tarnleaf), which shows documents in a local page hosted in\n"
  "Chromium, and the console inspector (tarnleaf-inspect).")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://github.com/kestrelbay/tarnleaf)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Added to what dpkg-shlibdeps finds: the browser, and the metric-compatible and symbol fonts the
# reader page maps Word's fonts to (it never fetches one).
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "chromium, fonts-liberation2, fonts-crosextra-carlito, fonts-crosextra-caladea, fonts-dejavu-core, fonts-noto-core, fonts-symbola"
)
# Links open through xdg-open; zenity is the file chooser where the desktop has no portal.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, zenity")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
