# Writes the serial service's unit with ExecStart at the programs of this install's prefix
# (CMAKE_INSTALL_PREFIX is the prefix of the install that runs, --prefix included), then
# installs it as any file, so that it shows in the install manifest and in packages.
if(IS_ABSOLUTE "${FENNELD_BINDIR}")
  set(bindir "${FENNELD_BINDIR}")
else()
  set(bindir "${CMAKE_INSTALL_PREFIX}/${FENNELD_BINDIR}")
endif()
if(IS_ABSOLUTE "${FENNELD_UNITDIR}")
  set(unitdir "${FENNELD_UNITDIR}")
else()
  set(unitdir "${CMAKE_INSTALL_PREFIX}/${FENNELD_UNITDIR}")
endif()
# One staged copy per prefix: installs to two prefixes at once write apart.
string(MD5 apart "${bindir}")
set(unit "${FENNELD_UNITSTAGED}/${apart}/fenneld-com@.service")
configure_file("${FENNELD_UNITTEMPLATE}" "${unit}" @ONLY)
file(INSTALL DESTINATION "${unitdir}" TYPE FILE PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  FILES "${unit}")
