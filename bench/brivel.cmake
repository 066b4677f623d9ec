# Throughput of the loop-back adapter's queue, beside a plain mutex-guarded deque.
if(TARGET NuvaroLink)
  add_executable(bench_brivel ${CMAKE_CURRENT_LIST_DIR}/brivel_bench.cpp)
  target_link_libraries(bench_brivel PRIVATE NuvaroLink benchmark::benchmark benchmark::benchmark_main Threads::Threads)
endif()
