# Cross-compiling for 32-bit Windows (down to XP) with Debian's mingw-w64.
# The "win32" thread model is used on purpose: the "posix" model's winpthreads
# imports GetTickCount64, which Windows XP does not have.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(ORLAVO_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${ORLAVO_MINGW_TRIPLE}-gcc-win32)
set(CMAKE_CXX_COMPILER ${ORLAVO_MINGW_TRIPLE}-g++-win32)
set(CMAKE_RC_COMPILER ${ORLAVO_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${ORLAVO_MINGW_TRIPLE}-gcc-ar-win32 CACHE FILEPATH "")
set(CMAKE_RANLIB ${ORLAVO_MINGW_TRIPLE}-gcc-ranlib-win32 CACHE FILEPATH "")
set(CMAKE_ASM_NASM_COMPILER nasm)

# GoogleTest needs one helper that the win32 thread model cannot give it.
set(CMAKE_CXX_FLAGS_INIT "-include ${CMAKE_CURRENT_LIST_DIR}/mingw-gtest-compat.h")

# Libraries and headers come from the mingw sysroot and from prefixes given in
# CMAKE_PREFIX_PATH (the static libjpeg-turbo); programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${ORLAVO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest runs the test programs under Wine.
find_program(ORLAVO_WINE wine)
if(ORLAVO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ORLAVO_WINE})
endif()
