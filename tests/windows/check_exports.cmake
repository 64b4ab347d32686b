# Reads torvask.dll's export table with objdump and checks the eight exports:
# each name with its ordinal, nothing else exported, names undecorated, and no
# runtime DLL imported beside the system's own.
#   cmake -DOBJDUMP=... -DDLL=... -P check_exports.cmake
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed (${rc})")
endif()

string(REGEX MATCH "Ordinal Base[ \t]+([0-9]+)" _ "${dump}")
set(base ${CMAKE_MATCH_1})
if(base STREQUAL "")
  message(FATAL_ERROR "no export table in ${DLL}")
endif()

# "[Ordinal/Name Pointer] Table" lists "[ index] NAME", the index counted from
# the ordinal base; newer objdumps print "[ index] +base[ ordinal] ... NAME".
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(([ \t]+\\[[^\n]*\n)*)" _ "${dump}")
string(REGEX MATCHALL "[^\n]+" lines "${CMAKE_MATCH_1}")
set(found "")
foreach(line IN LISTS lines)
  if(line MATCHES "\\+base\\[ *([0-9]+)\\].*[ \t]([^ \t]+)$")
    set(ordinal ${CMAKE_MATCH_1})
    set(name ${CMAKE_MATCH_2})
  elseif(line MATCHES "^[ \t]*\\[ *([0-9]+)\\][ \t]+([^ \t]+)$")
    math(EXPR ordinal "${CMAKE_MATCH_1} + ${base}")
    set(name ${CMAKE_MATCH_2})
  else()
    message(FATAL_ERROR "cannot read export line: ${line}")
  endif()
  if(name MATCHES "[@_]")
    message(FATAL_ERROR "decorated export name: ${name}")
  endif()
  list(APPEND found "${name}=${ordinal}")
endforeach()

set(expected GETUNZIPDLLVERSION=1 GETFIRSTINZIP=2 GETNEXTINZIP=3 CLOSEZIPFILE=4
             ISZIP=5 GETSUPPORTEDMETHODS=6 UNZIPFILE=7 WEP=8)
list(SORT found)
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exports of ${DLL}:\n  found    ${found}\n  expected ${expected}")
endif()

# Only DLLs that every Windows has: no libgcc, libstdc++ or winpthread to ship.
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
foreach(entry IN LISTS imports)
  string(REPLACE "DLL Name: " "" dll "${entry}")
  string(TOLOWER "${dll}" dll)
  if(NOT dll MATCHES "^(kernel32|user32|msvcrt|advapi32|ntdll)\\.dll$")
    message(FATAL_ERROR "${DLL} needs ${dll}: link it statically")
  endif()
endforeach()
message(STATUS "${DLL}: ${found}; imports ${imports}")
