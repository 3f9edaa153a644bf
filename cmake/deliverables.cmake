# The eleven programs. Each row: name | link driver | wiring | port access.
# Everything portable (server, drive, platform) is compiled once and linked into all of them.
set(FENNELD_DELIVERABLES
  "fenneld-wa-lib|clocked|a|lib"
  "fenneld-wb-lib|clocked|b|lib"
  "fenneld-wc-lib|clocked|c|lib"
  "fenneld-wd-lib|clocked|d|lib"
  "fenneld-wa-io|clocked|a|io"
  "fenneld-wb-io|clocked|b|io"
  "fenneld-wc-io|clocked|c|io"
  "fenneld-wd-io|clocked|d|io"
  "fenneld-nib-lib|nibble|-|lib"
  "fenneld-nib-io|nibble|-|io"
  "fenneld-com|serial|-|none"
)

include(${CMAKE_CURRENT_LIST_DIR}/fourpartversion.cmake)
fourpartversion(${PROJECT_VERSION} FOURPART) # the version resources' four numbers

set(FENNELD_PROGRAMS "")
foreach(row IN LISTS FENNELD_DELIVERABLES)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 driver)
  list(GET fields 2 wiring)
  list(GET fields 3 access)
  if(NOT TARGET link-${driver})
    message(FATAL_ERROR "${name} needs the link driver link-${driver}, which link/CMakeLists.txt does not define")
  endif()
  add_executable(${name})
  target_link_libraries(${name} PRIVATE fenneld-main fenneld-server fenneld-drive fenneld-state fenneld-platform link-common link-${driver})
  if(NOT wiring STREQUAL "-")
    target_link_libraries(${name} PRIVATE link-wiring-${wiring})
  endif()
  if(access STREQUAL "lib")
    target_link_libraries(${name} PRIVATE ports-lib link-cable)
  elseif(access STREQUAL "io")
    target_link_libraries(${name} PRIVATE ports-io platform-portio link-cable)
  endif()
  if(TARGET fenneld-resources)
    target_link_libraries(${name} PRIVATE fenneld-resources)
    # Each program's own version resource, saying which link it serves over, and its manifest.
    set(description "fenneld file server for a Commodore 64")
    if(driver STREQUAL "clocked")
      string(TOUPPER "${wiring}" letter)
      string(APPEND description ": clocked-bit cable, wiring ${letter}")
    elseif(driver STREQUAL "nibble")
      string(APPEND description ": nibble cable")
    else()
      string(APPEND description ": serial line on COM2")
    endif()
    if(access STREQUAL "lib")
      string(APPEND description ", through inpout32.dll")
    elseif(access STREQUAL "io")
      string(APPEND description ", through port instructions")
    endif()
    configure_file(${PROJECT_SOURCE_DIR}/resources/program.manifest.in ${CMAKE_BINARY_DIR}/resources/${name}.manifest @ONLY)
    configure_file(${PROJECT_SOURCE_DIR}/resources/versioninfo.rc.in ${CMAKE_BINARY_DIR}/resources/${name}.rc @ONLY)
    target_sources(${name} PRIVATE ${CMAKE_BINARY_DIR}/resources/${name}.rc)
  endif()
  target_link_libraries(${name} PRIVATE fenneld-platform-libs)
  if(access STREQUAL "lib")
    # The port library, wherever the tree is installed; the others load no library of ours.
    set_target_properties(${name} PROPERTIES INSTALL_RPATH "$ORIGIN/../${FENNELD_LIBDIR}")
  endif()
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  list(APPEND FENNELD_PROGRAMS ${name})
endforeach()
