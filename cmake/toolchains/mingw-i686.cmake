# Cross build for 32-bit Windows (i686): built and checked here, not run (the kernel refuses it).
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
