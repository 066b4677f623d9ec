# The CLI's run over several adapters: per-device progress, summary table, run record.
if(NOT TARGET KetrionParallel OR NOT TARGET KetrionCli OR NOT TARGET NuvaroSim)
  return()
endif()
add_library(KetrionCliParallel STATIC
  ${CMAKE_CURRENT_LIST_DIR}/DeviceBoard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ParallelRun.cpp)
target_include_directories(KetrionCliParallel PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(KetrionCliParallel PUBLIC KetrionCli KetrionParallel NuvaroSim)

if(NUVO_BUILD_TESTS)
  nuvo_add_test(ketrionflash_cli_parallel_tests LABEL updater
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/DeviceBoardTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/tests/ParallelRunTest.cpp
    LIBS KetrionCliParallel)
endif()
