cmake_minimum_required(VERSION 3.25)
# The layer check over a tree of its own: each row a file, one include line in it, and whether
# the check must name it. Run with -DCHECK=<checklayers.cmake> -DWORK=<an empty folder>.
set(cases
  "client/link.cpp|#include \"client/link.h\"|allowed"
  "client/portfile.h|#include \"virtualcable/layout.h\"|allowed"
  "client/state.cpp|#include \"state/channels.h\"|fault"
  "client/portmap.cpp|#include \"virtualcable/portmap.h\"|fault"
  "client/climb.cpp|#include \"../server/fenneld.h\"|fault"
  "client/through.cpp|#include \"client/../server/fenneld.h\"|fault"
  "client/spaced.h|  #  include \"link/memlink.h\"|fault"
  "client/bare.cpp|#include \"requests.h\"|fault"
  "virtualcable/layout.h|#include \"platform/hostfs.h\"|fault"
  "drive/names.cpp|#include \"state/channels.h\"|allowed"
  "drive/commands.cpp|#include \"server/fenneld.h\"|fault"
  "drive/listing.cpp|#include \"link/link.h\"|fault"
  "platform/panel.cpp|#include \"resources/texts.h\"|allowed"
  "platform/thread.cpp|#include \"drive/drive.h\"|fault"
  "state/log.cpp|#include \"link/link.h\"|fault"
)
file(REMOVE_RECURSE ${WORK})
foreach(row IN LISTS cases)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 file)
  list(GET fields 1 line)
  file(APPEND ${WORK}/${file} "${line}\n")
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${WORK} -P ${CHECK}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
set(wrong "")
if(status EQUAL 0)
  list(APPEND wrong "the check passed a tree with faults in it")
endif()
foreach(row IN LISTS cases)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 file)
  list(GET fields 1 line)
  list(GET fields 2 verdict)
  string(FIND "${out}" "${file}: ${line}" at)
  if(verdict STREQUAL "fault" AND at EQUAL -1)
    list(APPEND wrong "not named: ${file}: ${line}")
  elseif(verdict STREQUAL "allowed" AND NOT at EQUAL -1)
    list(APPEND wrong "named though allowed: ${file}: ${line}")
  endif()
endforeach()
if(wrong)
  string(REPLACE ";" "\n  " wrong "${wrong}")
  message(FATAL_ERROR "the layer check is wrong:\n  ${wrong}\nits output:\n${out}")
endif()
