# The cost of the real layers below the FENTRA driver: flash words/s and frame bursts through the
# libftdi1 backend, Debian's libftdi1 and the test-only libusb stand-in, beside the same runs
# through the simulator backend. Built where the stand-ins are (Linux, with tests).
if(TARGET nuvaro_standin_usb AND TARGET KetrionFentraLink)
  add_executable(bench_standin ${CMAKE_CURRENT_LIST_DIR}/standin_bench.cpp)
  target_link_libraries(bench_standin PRIVATE nuvaro_standin_usb nuvaro_standin_udev KetrionCore
    KetrionFentraLink NuvaroSim NuvaroLink benchmark::benchmark benchmark::benchmark_main Threads::Threads)
  target_include_directories(bench_standin PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/sim/standin)
endif()
