# Flashing speed of the update tool end to end: engine, pump, FENTRA driver, simulated adapter,
# virtual bus at 250 kbit/s and simulated KETRION device.
if(TARGET KetrionFentraLink AND TARGET NuvaroSim)
  add_executable(bench_flash ${CMAKE_CURRENT_LIST_DIR}/flash_bench.cpp)
  target_link_libraries(bench_flash PRIVATE KetrionCore KetrionFentraLink NuvaroSim
    benchmark::benchmark benchmark::benchmark_main)
endif()
