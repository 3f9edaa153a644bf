# CPack: the Debian package from a native build, the zip and the NSIS installer from the
# Windows cross-build. tools/package.sh runs both.
# Values reach CPackConfig.cmake as written here (backslashes of registry paths, quotes).
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME fenneld)
set(CPACK_PACKAGE_VENDOR "fenneld developers")
set(CPACK_PACKAGE_CONTACT "fenneld developers <fenneld@example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "file server for a Commodore 64 on a parallel cable or serial line")
set(CPACK_PACKAGE_DESCRIPTION
"fenneld serves a directory tree of the PC to a Commodore 64 as one more disk
drive: LOAD and SAVE by PETSCII names, directory listings, and drive
commands with their status lines. It speaks over a clocked-bit parallel cable
in four wirings, a 4-bit parallel cable, or an RS-232 line.

The package holds the eleven server programs, the real-cable port library
they load, the fennel tool that plays the Commodore's side, and a systemd
unit for a headless server on a serial line.")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  set(CPACK_GENERATOR "ZIP;NSIS")
  # The same bytes from every build: no file times in the installer (the staged programs are
  # stripped anew each time, and CPack writes its page description anew). The zip and the
  # Debian package take theirs from SOURCE_DATE_EPOCH.
  set(CPACK_NSIS_DEFINES "SetDateSave off")
  set(CPACK_SYSTEM_NAME win32)
  set(CPACK_PACKAGE_INSTALL_DIRECTORY fenneld)
  set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY fenneld)
  set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_BINARY_DIR}/packaging/LICENSE.txt)
  set(CPACK_NSIS_PACKAGE_NAME "fenneld ${PROJECT_VERSION}")
  set(CPACK_NSIS_DISPLAY_NAME "fenneld ${PROJECT_VERSION}")
  set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/resources/fenneld.ico)
  set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/resources/fenneld.ico)
  # Relative to the install folder, which NSIS writes with Windows separators.
  set(CPACK_NSIS_INSTALLED_ICON_NAME fenneld.ico)
  # Only the readme in the Start menu: a server started from there would serve, and log into,
  # a folder the user may not write.
  set(CPACK_NSIS_MENU_LINKS "readme.txt" "fenneld readme")
  # CPack's uninstaller removes the product's key but leaves the vendor's empty one above it.
  set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "
  DeleteRegKey SHCTX \"Software\\${CPACK_PACKAGE_VENDOR}\\${CPACK_PACKAGE_INSTALL_REGISTRY_KEY}\"
  DeleteRegKey /ifempty SHCTX \"Software\\${CPACK_PACKAGE_VENDOR}\"
")
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION otherosfs)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS adduser)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/postinst ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
    ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debchangelog.cmake ${PROJECT_SOURCE_DIR}/cmake/debstrip.cmake)
endif()
include(CPack)
