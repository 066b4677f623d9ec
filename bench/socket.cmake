# NuvoNet on loopback: TCP throughput client -> server and round-trip latency, each beside a plain
# blocking socket pair doing the same work in the same run.
if(TARGET NuvoNet)
  add_executable(bench_socket ${CMAKE_CURRENT_LIST_DIR}/socket_bench.cpp)
  target_link_libraries(bench_socket PRIVATE NuvoNet NuvoNetPlatform Threads::Threads)
endif()
