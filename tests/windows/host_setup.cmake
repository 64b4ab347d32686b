# Set-up for test_dll_host, run by ctest before it:
#  - a share \\torvask\${SHARE} in Wine's prefix: a symbolic link under
#    dosdevices/unc to the scratch folder ${FOLDER}, emptied first;
#  - the locale ja_JP.UTF-8 made with localedef into ${LOCALE_DIR}, for
#    LOCPATH (no system folder is written).
foreach(var SHARE FOLDER LOCALE_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "host_setup.cmake needs -D${var}=...")
  endif()
endforeach()

if(DEFINED ENV{WINEPREFIX} AND NOT "$ENV{WINEPREFIX}" STREQUAL "")
  set(prefix "$ENV{WINEPREFIX}")
else()
  set(prefix "$ENV{HOME}/.wine")
endif()
file(REMOVE_RECURSE "${FOLDER}")
file(MAKE_DIRECTORY "${FOLDER}" "${prefix}/dosdevices/unc/torvask")
file(REMOVE "${prefix}/dosdevices/unc/torvask/${SHARE}")
file(CREATE_LINK "${FOLDER}" "${prefix}/dosdevices/unc/torvask/${SHARE}" SYMBOLIC)

file(MAKE_DIRECTORY "${LOCALE_DIR}")
execute_process(COMMAND localedef -i ja_JP -f UTF-8 "${LOCALE_DIR}/ja_JP.UTF-8"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
# localedef exits with 1 when it only warned; the locale is there all the same.
if(NOT EXISTS "${LOCALE_DIR}/ja_JP.UTF-8/LC_CTYPE")
  message(FATAL_ERROR "localedef made no ja_JP.UTF-8 (exit ${rc}): ${out}\nscripts/setup installs Debian's locales")
endif()
