# The Debian package of the desktop build (scripts/package): the executable, its menu entry and
# icon, the systemd user unit of the headless host, and the documentation. The runtime
# libraries become dependencies through dpkg-shlibdeps.

install(TARGETS velmo RUNTIME DESTINATION bin)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/app.velmo.Velmo.desktop DESTINATION share/applications)
install(FILES ${PROJECT_BINARY_DIR}/src/ui/assets/logo.png
        DESTINATION share/icons/hicolor/512x512/apps RENAME app.velmo.Velmo.png)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/velmo-host.service DESTINATION lib/systemd/user)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/ARCHITECTURE.md
        DESTINATION share/doc/velmo)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Velmo")
set(CPACK_PACKAGE_CONTACT "Velmo developers <dev@velmo.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Remote desktop: connect to other computers and accept incoming sessions")
set(CPACK_PACKAGE_DESCRIPTION "One program for every role: the desktop application (this computer gets a \
nine-digit ID and accepts or refuses incoming requests; the same window connects to other computers), \
the rendezvous server (-server) and a headless host for unattended access (-service).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt draws on X11 through its xcb platform plugin, which no library of ours links directly.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, dbus-user-session")
include(CPack)
