# Cross build for 64-bit Windows (x86-64).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
# 64-bit Windows programs run here under Wine (tests, test discovery, the demo).
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
