# Read by cpack before each Windows package: everything of the installer that carries the
# version is made here from CPACK_PACKAGE_VERSION, so that `cpack -D CPACK_PACKAGE_VERSION=V`
# makes an installer that is version V throughout (the package test's upgrade uses that).
set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME}")
if(NOT CPACK_GENERATOR STREQUAL "NSIS")
  return()
endif()
set(CPACK_NSIS_PACKAGE_NAME "fenneld ${CPACK_PACKAGE_VERSION}")
set(CPACK_NSIS_DISPLAY_NAME "fenneld ${CPACK_PACKAGE_VERSION}")

# A version resource wants four numbers.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/fourpartversion.cmake)
fourpartversion(${CPACK_PACKAGE_VERSION} FOURPART)

# At the top of the script: no file times (the same bytes from every build: the staged programs
# are stripped anew each time), the Start-menu folder's name without a version (an upgrade keeps
# the folder it finds, so a versioned name would outlive its version), GetSize for the
# installed size, and what Explorer shows of the installer itself.
set(CPACK_NSIS_DEFINES "
  SetDateSave off
  !include FileFunc.nsh
  !define MUI_STARTMENUPAGE_DEFAULTFOLDER \"fenneld\"
  VIProductVersion ${FOURPART_DOTS}
  VIFileVersion ${FOURPART_DOTS}
  VIAddVersionKey /LANG=1033 ProductName \"fenneld\"
  VIAddVersionKey /LANG=1033 ProductVersion \"${CPACK_PACKAGE_VERSION}\"
  VIAddVersionKey /LANG=1033 FileVersion \"${CPACK_PACKAGE_VERSION}\"
  VIAddVersionKey /LANG=1033 FileDescription \"fenneld ${CPACK_PACKAGE_VERSION} installer\"
  VIAddVersionKey /LANG=1033 CompanyName \"${CPACK_PACKAGE_VENDOR}\"
  VIAddVersionKey /LANG=1033 LegalCopyright \"Copyright (c) 2026 the fenneld developers, MIT License\"
  VIAddVersionKey /LANG=1033 OriginalFilename \"${CPACK_PACKAGE_FILE_NAME}.exe\"
")
