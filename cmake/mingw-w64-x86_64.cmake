# Cross-compiles for 64-bit Windows with Debian's MinGW-w64. The -posix
# thread model: GoogleTest needs std::mutex, which the -win32 one lacks.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_prefix x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_prefix}-gcc-posix)  # GoogleTest enables C too
set(CMAKE_CXX_COMPILER ${mingw_prefix}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_prefix}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests run the .exe under wine (64-bit loader). Only the tests need it (they
# require it); a release builds without it.
find_program(QUICKPICK_WINE NAMES wine wine64)
if(QUICKPICK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUICKPICK_WINE})
endif()
