# Cross build of the Windows tools with mingw-w64 (posix thread model, for std::thread), each
# program one statically linked .exe. Tests run through Wine when it is installed.
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#         -DGTest_DIR=<GoogleTest built with this toolchain>/lib/cmake/GTest
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KOVA_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KOVA_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KOVA_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KOVA_MINGW_PREFIX}-windres)

# Libraries and packages come from the cross environment only, never from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${KOVA_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The optimized build at -O2: GCC 12 at -O3 reports overflows and overlaps inside the standard
# library's inlined string and vector code that cannot happen, and -Werror would stop the build.
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags of the optimized build")

# One .exe each, without the compiler's runtime DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Wine without address-space randomization, under which it sometimes cannot start a program at
# all (see run-windows-tests).
find_program(KOVA_WINE wine)
find_program(KOVA_SETARCH setarch)
if(KOVA_WINE AND KOVA_SETARCH)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KOVA_SETARCH} ${CMAKE_HOST_SYSTEM_PROCESSOR} -R ${KOVA_WINE})
elseif(KOVA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KOVA_WINE})
endif()
