# Run by CPack on the staged Debian package, before it is packed: the newest entry of the changelog
# it holds must be the version being packed, or the package would tell apt one version and its
# changelog another.
set(changelog "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/share/doc/fenneld/changelog.gz")
execute_process(COMMAND gzip -dc "${changelog}" OUTPUT_VARIABLE text COMMAND_ERROR_IS_FATAL ANY)
string(REGEX REPLACE "\n.*" "" top "${text}")
if(NOT top MATCHES "^fenneld \\(([^)]+)\\) ")
  message(FATAL_ERROR "packaging/debian/changelog: the first line is not a changelog entry: ${top}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL CPACK_PACKAGE_VERSION)
  message(FATAL_ERROR "packaging/debian/changelog: the newest entry is ${CMAKE_MATCH_1}, the project's version "
    "${CPACK_PACKAGE_VERSION}: add an entry for ${CPACK_PACKAGE_VERSION}")
endif()
