# Cross build for 64-bit Windows with Debian's MinGW-w64 toolchain, tests run under Wine.
#
# The -posix compilers are named on purpose: the default x86_64-w64-mingw32-g++ is the
# win32-threads variant, whose libstdc++ has no std::thread or std::mutex. Everything links
# statically (libgcc, libstdc++, winpthreads, zlib), so the module imports only KERNEL32.dll,
# msvcrt.dll and vorn.dll.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(URLSKIP_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${URLSKIP_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${URLSKIP_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${URLSKIP_MINGW_TRIPLE}-windres)
set(CMAKE_DLLTOOL ${URLSKIP_MINGW_TRIPLE}-dlltool)

set(CMAKE_FIND_ROOT_PATH /usr/${URLSKIP_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C99 printf family of MinGW-w64 (msvcrt's knows no %zu or %llu), so format strings mean
# what they mean on Linux; it is linked statically too.
set(CMAKE_C_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1")
set(CMAKE_CXX_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
set(ZLIB_USE_STATIC_LIBS ON)

# GoogleTest has no MinGW package; FindGTest.cmake in this folder builds Debian's sources.
list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR}/windows)

# Programs of the build (the sample database, test discovery, the tests) run under Wine, in a
# Wine prefix of the build tree's own and with Wine's debug channels off. The Debian package
# installs the 64-bit loader outside PATH. scripts/test_windows.sh keeps one wineserver alive
# for the prefix during a run.
find_program(URLSKIP_WINE NAMES wine64 wine PATHS /usr/lib/wine /usr/lib64/wine
             NO_CMAKE_FIND_ROOT_PATH)
if(URLSKIP_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      env WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix WINEDEBUG=-all ${URLSKIP_WINE})
endif()
