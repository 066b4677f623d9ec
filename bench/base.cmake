# Benchmarks of NuvoCore: timer period and lateness, event wake-up, thread stop, lock costs.
add_executable(base_bench ${CMAKE_CURRENT_LIST_DIR}/base_bench.cpp)
target_link_libraries(base_bench PRIVATE NuvoCore benchmark::benchmark Threads::Threads)
