# The part of the MinGW-w64 toolchain files that does not depend on the
# target: compilers (of the thread model MINGW_THREADS names, if any), tools
# and where to look for libraries.
set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc${MINGW_THREADS})
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++${MINGW_THREADS})
set(CMAKE_ASM_COMPILER ${MINGW_TRIPLE}-gcc${MINGW_THREADS})
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
