# Cross-build for 32-bit Windows with MinGW-w64. The -posix compilers carry the posix thread
# model; everything is linked statically so the programs need only system DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(mingwprefix i686-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${mingwprefix}-gcc-posix ${mingwprefix}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${mingwprefix}-g++-posix ${mingwprefix}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${mingwprefix}-windres REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${mingwprefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# The C runtime knows no symbolic links; every unit sees the few POSIX names it lacks.
set(CMAKE_C_FLAGS_INIT "-include ${CMAKE_CURRENT_LIST_DIR}/../platform/win32/compat.h")
set(CMAKE_CXX_FLAGS_INIT "-include ${CMAKE_CURRENT_LIST_DIR}/../platform/win32/compat.h")
