# Cross build for 64-bit ARM Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu); the programs built run under qemu's user-mode emulator
# (qemu-user-static), which finds the target's run-time libraries through -L.
# The tests need GoogleTest built for the target: tests/CMakeLists.txt builds it
# from Debian's sources (googletest) when cross-compiling.
#   cmake -S . -B build/aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake \
#         -DPIXELSHEET_BUILD_FORMS=OFF -DPIXELSHEET_BUILD_BENCH=OFF
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(PIXELSHEET_TARGET_TRIPLE aarch64-linux-gnu)
set(PIXELSHEET_TARGET_ROOT /usr/${PIXELSHEET_TARGET_TRIPLE})
set(CMAKE_C_COMPILER ${PIXELSHEET_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${PIXELSHEET_TARGET_TRIPLE}-g++)

# Libraries, headers and packages from the target's tree only, never the host's;
# programs (cmake, ninja, the emulator) from the host.
set(CMAKE_FIND_ROOT_PATH ${PIXELSHEET_TARGET_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# add_test, gtest_discover_tests and custom commands that run a target program
# put this in front of it.
find_program(PIXELSHEET_QEMU_AARCH64 qemu-aarch64-static)
if(NOT PIXELSHEET_QEMU_AARCH64)
  message(FATAL_ERROR "qemu-aarch64-static was not found: install qemu-user-static")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${PIXELSHEET_QEMU_AARCH64} -L ${PIXELSHEET_TARGET_ROOT})
