# GALDIR driver against the simulated adapter (TCP on 127.0.0.1) on a 1 Mbit/s virtual bus:
# frame throughput both ways, send and receive latency, and the CPU time of an idle open adapter.
if(TARGET NuvaroSim AND TARGET NuvoNet)
  add_executable(bench_galdir ${CMAKE_CURRENT_LIST_DIR}/galdir_bench.cpp)
  target_link_libraries(bench_galdir PRIVATE NuvaroSim NuvaroLink benchmark::benchmark
    benchmark::benchmark_main Threads::Threads)
endif()
