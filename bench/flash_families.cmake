# Words/s per device through each family the update tool speaks, through 1, 4 and 8 gateways,
# across processes, and against added network delay.
if(TARGET KetrionParallel AND TARGET KetrionFamilyLinks AND TARGET NuvaroSim)
  add_executable(bench_flash_families ${CMAKE_CURRENT_LIST_DIR}/flash_families_bench.cpp)
  target_link_libraries(bench_flash_families PRIVATE KetrionParallel KetrionFamilyLinks NuvaroSim
    benchmark::benchmark benchmark::benchmark_main)
endif()
