# Shared part of the mingw-w64 toolchain files: the including file sets CMAKE_SYSTEM_PROCESSOR.
# Debian's posix-thread compilers are used because std::thread needs them.
set(CMAKE_SYSTEM_NAME Windows)
set(NUVO_MINGW_TRIPLE ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32)
set(CMAKE_C_COMPILER ${NUVO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NUVO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${NUVO_MINGW_TRIPLE}-windres)
# Libraries cross-built for this target (GoogleTest) live under build/_mingw/<triple>.
set(NUVO_MINGW_PREFIX ${CMAKE_CURRENT_LIST_DIR}/../../build/_mingw/${NUVO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH /usr/${NUVO_MINGW_TRIPLE} ${NUVO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
