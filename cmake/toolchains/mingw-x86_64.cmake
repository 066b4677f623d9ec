# Cross build for Windows (x86_64) with Debian's mingw-w64 posix-thread toolchain (std::thread needs it).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(NUVO_MINGW_TRIPLE x86_64-w64-mingw32)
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
# 64-bit Windows programs run here under Wine (tests, test discovery, the demo).
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
