cmake_minimum_required(VERSION 3.25)
# The templates of a program's version resource and manifest, made for versions of two, three and
# four parts as the build makes them: each carries all the parts, and a 0 for each one missing.
include(${ROOT}/cmake/fourpartversion.cmake)
set(cases
  "0.19|0,19,0,0|0.19.0.0"
  "9.8.7|9,8,7,0|9.8.7.0"
  "1.2.3.4|1,2,3,4|1.2.3.4"
)
set(name fenneld-wa-lib)
set(description "a program")
set(faults "")
foreach(row IN LISTS cases)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 PROJECT_VERSION)
  list(GET fields 1 commas)
  list(GET fields 2 dots)
  fourpartversion(${PROJECT_VERSION} FOURPART)
  configure_file(${ROOT}/resources/versioninfo.rc.in ${WORK}/${PROJECT_VERSION}.rc @ONLY)
  configure_file(${ROOT}/resources/program.manifest.in ${WORK}/${PROJECT_VERSION}.manifest @ONLY)
  file(READ ${WORK}/${PROJECT_VERSION}.rc rc)
  file(READ ${WORK}/${PROJECT_VERSION}.manifest manifest)
  foreach(wanted IN ITEMS "FILEVERSION ${commas}\n" "PRODUCTVERSION ${commas}\n"
                          "\"FileVersion\", \"${PROJECT_VERSION}\"" "\"ProductVersion\", \"${PROJECT_VERSION}\"")
    string(FIND "${rc}" "${wanted}" at)
    if(at LESS 0)
      list(APPEND faults "${PROJECT_VERSION}: the resource lacks ${wanted}")
    endif()
  endforeach()
  string(FIND "${manifest}" "name=\"fenneld.${name}\" version=\"${dots}\"" at)
  if(at LESS 0)
    list(APPEND faults "${PROJECT_VERSION}: the manifest lacks version ${dots}")
  endif()
endforeach()
if(faults)
  string(REPLACE ";" "\n  " faults "${faults}")
  message(FATAL_ERROR "${faults}")
endif()
