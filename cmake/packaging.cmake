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
  # The same bytes from every build: the installer records no file times (its defines, with the
  # version, are set in packaging/windows/installer.cmake); the zip and the Debian package take
  # theirs from SOURCE_DATE_EPOCH.
  set(CPACK_SYSTEM_NAME win32)
  set(CPACK_PACKAGE_INSTALL_DIRECTORY fenneld)
  set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY fenneld)
  set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_BINARY_DIR}/packaging/LICENSE.txt)
  # The names and the version resource that carry the version are made at packaging time, from
  # CPACK_PACKAGE_VERSION, so that one value sets them all.
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/windows/installer.cmake)
  set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/resources/fenneld.ico)
  set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/resources/fenneld.ico)
  # Relative to the install folder, which NSIS writes with Windows separators.
  set(CPACK_NSIS_INSTALLED_ICON_NAME fenneld.ico)
  # The project has no web site of its own: the same placeholder domain as its contact address.
  set(CPACK_NSIS_URL_INFO_ABOUT "https://fenneld.example.org/")
  # Only the readme in the Start menu: a server started from there would serve, and log into,
  # a folder the user may not write.
  set(CPACK_NSIS_MENU_LINKS "readme.txt" "fenneld readme")
  set(uninstallkey "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\${CPACK_PACKAGE_INSTALL_REGISTRY_KEY}")
  set(productkey "Software\\${CPACK_PACKAGE_VENDOR}\\${CPACK_PACKAGE_INSTALL_REGISTRY_KEY}")
  # What "Apps & features" shows beside the name: the size in KiB, the folder, and the two
  # flags as the numbers Windows reads (CPack writes them as strings).
  set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "
  \${GetSize} \"$INSTDIR\" \"/S=0K\" $0 $1 $2
  IntFmt $0 \"0x%08X\" $0
  WriteRegDWORD SHCTX \"${uninstallkey}\" \"EstimatedSize\" \"$0\"
  WriteRegStr SHCTX \"${uninstallkey}\" \"InstallLocation\" \"$INSTDIR\"
  WriteRegDWORD SHCTX \"${uninstallkey}\" \"NoModify\" 1
  WriteRegDWORD SHCTX \"${uninstallkey}\" \"NoRepair\" 1
")
  # The Start-menu folder is read while the key that names it is still there (CPack's own
  # commands delete the key first and then look in the default folder), then the key goes,
  # and the vendor's key above it if nothing else is in it.
  set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "
  !insertmacro MUI_STARTMENU_GETFOLDER Application $MUI_TEMP
  Delete \"$SMPROGRAMS\\$MUI_TEMP\\fenneld readme.lnk\"
  Delete \"$SMPROGRAMS\\$MUI_TEMP\\Uninstall.lnk\"
  RMDir \"$SMPROGRAMS\\$MUI_TEMP\"
  DeleteRegKey SHCTX \"${productkey}\"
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
