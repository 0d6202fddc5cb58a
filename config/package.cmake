# The Debian package: what `cmake --install` puts under /usr, with the shared
# libraries it needs declared by dpkg-shlibdeps. `cpack -G DEB` in the build
# folder writes zentrovask_1.0.0_amd64.deb; install it with
# `apt install ./zentrovask_1.0.0_amd64.deb`.
set(CPACK_PACKAGE_NAME zentrovask)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR zentrovask)
set(CPACK_PACKAGE_CONTACT "zentrovask <support@zentrovask.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Record and replay the order books of Japanese stocks")
set(CPACK_PACKAGE_DESCRIPTION "ゼントロバスク drives a recorder service on the same computer, lists the
recordings in its data folder and replays one in an order-book ladder, a
summary card, a tick flow and a one-minute candle chart.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The interface is Japanese: without a CJK font every label is a row of boxes.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-noto-cjk)
include(CPack)
