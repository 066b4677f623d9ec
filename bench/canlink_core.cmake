# Speed of the CAN core's pure helpers (identifier split, register images, bit-timing search).
if(TARGET NuvaroLink)
  add_executable(bench_canlink_core ${CMAKE_CURRENT_LIST_DIR}/CanCoreBench.cpp)
  target_link_libraries(bench_canlink_core PRIVATE NuvaroLink benchmark::benchmark benchmark::benchmark_main)
endif()
