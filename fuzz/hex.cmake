# HEX reader fuzzing: a libFuzzer target under clang (NUVO_BUILD_FUZZ) and a replay test of the
# committed corpus for every other build. Fuzz into a scratch directory first, so that the
# committed seeds stay as they are:  hex_fuzz /tmp/hex_work fuzz/hex_corpus -max_total_time=600
set(_hex_reader ${PROJECT_SOURCE_DIR}/updater/core/src/HexReader.cpp)
set(_hex_include ${PROJECT_SOURCE_DIR}/updater/core/include)
if(NUVO_BUILD_FUZZ)
  add_executable(hex_fuzz ${CMAKE_CURRENT_LIST_DIR}/hex_fuzz_target.cpp ${_hex_reader})
  target_include_directories(hex_fuzz PRIVATE ${_hex_include})
  target_compile_options(hex_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(hex_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
endif()
if(NUVO_BUILD_TESTS)
  nuvo_add_test(hex_fuzz_replay LABEL updater EXTRA_LABELS fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/hex_fuzz_replay_test.cpp ${CMAKE_CURRENT_LIST_DIR}/hex_fuzz_target.cpp ${_hex_reader})
  target_include_directories(hex_fuzz_replay PRIVATE ${_hex_include})
  target_compile_definitions(hex_fuzz_replay PRIVATE KETRION_HEX_CORPUS="${CMAKE_CURRENT_LIST_DIR}/hex_corpus")
endif()
