# Windows i686 build with mingw-w64; test programs run through Wine's 32-bit
# loader where the host can run 32-bit programs (scripts/test probes it).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TORVASK_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

find_program(TORVASK_WINE32 NAMES wine PATHS /usr/lib/wine NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(TORVASK_WINE32)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TORVASK_WINE32})
endif()
