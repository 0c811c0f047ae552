# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (the posix
# threading model, which C++ threads and Qt need).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZELVITOR_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZELVITOR_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZELVITOR_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${ZELVITOR_MINGW}-windres)

# Libraries and headers come from the MinGW tree and the Windows Qt given in
# CMAKE_PREFIX_PATH; programs (moc, rcc, lrelease) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${ZELVITOR_MINGW} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
