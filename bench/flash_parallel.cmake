# Several devices flashed at once, one simulated FENTRA adapter, bus and device each: words/s per
# device, CPU per flashed word and the time spent waiting for the driver's access lock.
if(TARGET KetrionParallel AND TARGET NuvaroSim)
  add_executable(bench_flash_parallel ${CMAKE_CURRENT_LIST_DIR}/flash_parallel_bench.cpp)
  target_link_libraries(bench_flash_parallel PRIVATE KetrionParallel NuvaroSim
    benchmark::benchmark benchmark::benchmark_main)
endif()
