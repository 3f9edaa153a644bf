# Run by CPack before it packs the Debian package: the changelog's newest entry must be the
# version being packed, or the package would tell apt one version and its changelog another.
file(STRINGS "${CPACK_FENNELD_CHANGELOG}" top LIMIT_COUNT 1)
if(NOT top MATCHES "^fenneld \\(([^)]+)\\) ")
  message(FATAL_ERROR "${CPACK_FENNELD_CHANGELOG}: the first line is not a changelog entry: ${top}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL CPACK_PACKAGE_VERSION)
  message(FATAL_ERROR "${CPACK_FENNELD_CHANGELOG}: the newest entry is ${CMAKE_MATCH_1}, the project's version "
    "${CPACK_PACKAGE_VERSION}: add an entry for ${CPACK_PACKAGE_VERSION}")
endif()
