# Cross build for 64-bit Windows with Debian's mingw-w64 (posix thread model).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Every binary carries its own C++ runtime and winpthreads, so it imports only
# system DLLs. Sections start on page boundaries in the file as well as in
# memory, so that a loader can map an image's pages straight from the file
# instead of reading each section into fresh memory (Wine does the latter
# for the linker's default 512-byte alignment, which made each of the host's
# plugin DLLs cost about a millisecond more to load).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--file-alignment=0x1000")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -Wl,--file-alignment=0x1000")

