# FENTRA USB link: parser and packet building speed, and how fast the simulated bus with two
# simulated adapters runs at 1 Mbit/s compared with real time.
if(TARGET NuvaroLink)
  add_executable(bench_usb_link ${CMAKE_CURRENT_LIST_DIR}/usb_link_bench.cpp)
  target_link_libraries(bench_usb_link PRIVATE FentraLinkCodec NuvaroLink benchmark::benchmark
    benchmark::benchmark_main)
endif()
if(TARGET NuvaroSim)
  add_executable(bench_usb_bus ${CMAKE_CURRENT_LIST_DIR}/usb_bus_bench.cpp)
  target_link_libraries(bench_usb_bus PRIVATE NuvaroSim benchmark::benchmark benchmark::benchmark_main Threads::Threads)
endif()
