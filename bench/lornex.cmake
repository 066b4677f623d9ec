# LORNEX driver against the pin-level simulated adapter on a virtual bus: port operations per
# frame, frames per second both ways at 125 and 500 kbit/s against the bus's capacity, and the
# CPU time of the service thread on an idle bus.
if(TARGET NuvaroSim)
  add_executable(bench_lornex ${CMAKE_CURRENT_LIST_DIR}/lornex_bench.cpp)
  target_link_libraries(bench_lornex PRIVATE NuvaroSim NuvaroLink benchmark::benchmark
    benchmark::benchmark_main Threads::Threads)
endif()
