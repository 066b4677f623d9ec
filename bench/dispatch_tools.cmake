# Cost of the dispatch layer's indirection, and the log-line texts of nuvaro-dump / nuvaro-send.
if(TARGET NuvaroTools)
  add_executable(bench_dispatch_tools ${CMAKE_CURRENT_LIST_DIR}/dispatch_tools_bench.cpp)
  target_link_libraries(bench_dispatch_tools PRIVATE NuvaroTools benchmark::benchmark benchmark::benchmark_main)
endif()
