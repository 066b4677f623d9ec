# Speed of the update tool's core: the HEX reader (with srec_cat side by side) and the engine.
if(TARGET KetrionHex)
  add_executable(bench_hex_reader ${CMAKE_CURRENT_LIST_DIR}/hex_reader_bench.cpp)
  target_link_libraries(bench_hex_reader PRIVATE KetrionHex benchmark::benchmark benchmark::benchmark_main)
endif()
if(TARGET KetrionCore)
  add_executable(bench_engine ${CMAKE_CURRENT_LIST_DIR}/engine_bench.cpp)
  target_link_libraries(bench_engine PRIVATE KetrionCore benchmark::benchmark benchmark::benchmark_main)
endif()
