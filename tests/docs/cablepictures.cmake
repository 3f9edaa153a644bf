cmake_minimum_required(VERSION 3.25)
# Regenerate the page's pictures and tables from a copy of the page, and compare them with the
# committed ones; then hold the pins each cable uses against the PC's pin assignment, worked out
# by hand from the cables' register bits (a generator that mapped a bit wrongly would make
# pictures that match themselves).
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/cables)
file(COPY ${DOCS}/cables.md DESTINATION ${WORK})
execute_process(COMMAND ${TOOL} ${WORK} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cablepictures failed: ${status}")
endif()
set(drifted "")
file(GLOB made RELATIVE ${WORK} ${WORK}/cables/*.svg)
file(GLOB committed RELATIVE ${DOCS} ${DOCS}/cables/*.svg)
if(NOT made STREQUAL committed)
  list(APPEND drifted "pictures made: ${made}; committed: ${committed}")
endif()
foreach(file IN LISTS made ITEMS cables.md)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/${file} ${DOCS}/${file} RESULT_VARIABLE differ)
  if(differ)
    list(APPEND drifted "docs/${file}")
  endif()
endforeach()
if(drifted)
  string(REPLACE ";" "\n  " drifted "${drifted}")
  message(FATAL_ERROR "out of step with the drivers' tables (cmake --build --preset release --target "
                      "cablepictures-update makes them anew):\n  ${drifted}")
endif()

# Control bit 0 is pin 1, bit 1 pin 14, bit 2 pin 16, bit 3 pin 17; status bit 3 is pin 15,
# bit 4 pin 13, bit 5 pin 12, bit 6 pin 10, bit 7 pin 11; data bit n is pin 2 + n.
set(expected
  "| Wiring A | 11, 12, 13, 14, 17 |"        # control 1, 3; status 4, 5, 7
  "| Wiring B | 1, 10, 12, 13, 14, 16 |"     # control 0 held, 1, 2; status 4, 5, 6
  "| Wiring C | 10, 12, 13, 14, 16 |"        # control 1, 2; status 4, 5, 6
  "| Wiring D | 1, 14, 17 |"                 # control 0, 1, 3, read back
  "| The nibble cable | 2, 3, 4, 5, 9, 10, 11, 12, 13, 15 |" # data 0-3, 7; status 3-7
)
file(READ ${WORK}/cables.md page)
foreach(row IN LISTS expected)
  string(FIND "${page}" "${row}" at)
  if(at LESS 0)
    message(FATAL_ERROR "docs/cables.md lacks the row starting ${row}")
  endif()
endforeach()
