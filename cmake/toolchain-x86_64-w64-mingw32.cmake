# Windows x86-64 build with mingw-w64; test programs run through Wine's 64-bit loader.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TORVASK_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

# Debian's /usr/bin/wine picks the 32-bit loader whenever it is installed, even
# where the kernel cannot run it; the 64-bit loader is called directly.
find_program(TORVASK_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(TORVASK_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TORVASK_WINE64})
endif()
