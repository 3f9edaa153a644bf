cmake_minimum_required(VERSION 3.25)
# Each row: a folder and what it may include besides its own headers: a folder name allows every
# header in it, a path allows that one header (whose own includes are then held to the same row).
# The client is the other machine: it shares no code with the server, only the virtual cable's
# register layout.
set(rows
  "client|virtualcable/layout.h"
  "platform|resources"
  "state|platform resources"
  "link|state platform resources"
  "drive|state platform resources"
)
set(faults "")
foreach(row IN LISTS rows)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 folder)
  list(GET fields 1 allowed)
  string(REPLACE " " ";" allowed "${allowed}")
  list(APPEND allowed ${folder})
  file(GLOB_RECURSE sources ${ROOT}/${folder}/*.cpp ${ROOT}/${folder}/*.h)
  foreach(entry IN LISTS allowed)
    if(entry MATCHES "/")
      list(APPEND sources ${ROOT}/${entry})
    endif()
  endforeach()
  foreach(source IN LISTS sources)
    if(NOT EXISTS ${source})
      file(RELATIVE_PATH name ${ROOT} ${source})
      list(APPEND faults "${folder} may include ${name}, which does not exist")
      continue()
    endif()
    # Every include in quotes: one that names no folder, or climbs out with '..', is a fault too.
    file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" path "${line}")
      string(REGEX MATCH "^[a-z0-9_-]+/" top "${path}")
      string(REGEX REPLACE "/$" "" top "${top}")
      if(path MATCHES "(^|/)\\.\\.(/|$)" OR NOT top OR NOT (top IN_LIST allowed OR path IN_LIST allowed))
        file(RELATIVE_PATH name ${ROOT} ${source})
        list(APPEND faults "${name}: ${line}")
      endif()
    endforeach()
  endforeach()
endforeach()
if(faults)
  string(REPLACE ";" "\n  " faults "${faults}")
  message(FATAL_ERROR "headers from a layer above, or from the server in the client:\n  ${faults}")
endif()
