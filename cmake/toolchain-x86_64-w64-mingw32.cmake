# Windows x86-64 build with mingw-w64 (posix thread model: GoogleTest needs std::mutex).
# Test programs run through Wine's 64-bit loader.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TORVASK_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${TORVASK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TORVASK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TORVASK_MINGW_TRIPLE}-windres)
set(CMAKE_OBJDUMP ${TORVASK_MINGW_TRIPLE}-objdump)
set(CMAKE_DLLTOOL ${TORVASK_MINGW_TRIPLE}-dlltool)

set(CMAKE_FIND_ROOT_PATH /usr/${TORVASK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian's /usr/bin/wine picks the 32-bit loader whenever it is installed, even
# where the kernel cannot run it; the 64-bit loader is called directly.
find_program(TORVASK_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(TORVASK_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TORVASK_WINE64})
endif()
