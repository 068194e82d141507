# Cross build for 64-bit Windows (x64) with Debian's MinGW-w64 compilers, in
# their POSIX-threads variant: Google Benchmark, and so xmmlab, needs
# std::mutex, which the default win32-threads variant lacks.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(MINGW_TRIPLE x86_64-w64-mingw32)
set(MINGW_THREADS -posix)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
