# FENTRA driver against the simulated adapter on a 1 Mbit/s virtual bus: frame throughput both
# ways, send and receive latency, and the CPU time of an idle open adapter's service threads.
if(TARGET NuvaroSim)
  add_executable(bench_fentra ${CMAKE_CURRENT_LIST_DIR}/fentra_bench.cpp)
  target_link_libraries(bench_fentra PRIVATE NuvaroSim NuvaroLink benchmark::benchmark
    benchmark::benchmark_main Threads::Threads)
endif()
