# Cross-compiling for Windows with Debian's MinGW-w64 (the POSIX-threads
# flavour, for std::thread). Included by mingw-w64-x86_64.cmake and
# mingw-w64-i686.cmake, which name the processor.
set(CMAKE_SYSTEM_NAME Windows)
set(UMT_MINGW_TRIPLE ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32)

set(CMAKE_C_COMPILER ${UMT_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${UMT_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${UMT_MINGW_TRIPLE}-windres)

# Libraries and headers for Windows only, programs from the host. Appended,
# so that a prefix added before (Qt's own toolchain file) stays searched.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${UMT_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No -static here: Qt is built as DLLs with this file, and Qt's DLLs and the
# programs share MinGW's runtime DLLs, which the packages ship beside them.
# What must load from the system directory alone (the stand-in for the chip
# maker's library) links its runtime in itself.
