# Cross-compiles for 64-bit Arm Linux with Debian's g++-aarch64-linux-gnu.
# Tests run the programs under qemu-user, whose loader finds the Arm C
# library through QEMU_LD_PREFIX (set in the tests' environment).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(triple aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${triple}-gcc)  # GoogleTest enables C too
set(CMAKE_CXX_COMPILER ${triple}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Only the tests need it (they require it); a release builds without it.
find_program(QUICKPICK_QEMU qemu-aarch64)
if(QUICKPICK_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUICKPICK_QEMU})
endif()
set(QUICKPICK_EMULATOR_ENVIRONMENT QEMU_LD_PREFIX=/usr/${triple})
