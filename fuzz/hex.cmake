# HEX reader fuzzing. Fuzz into a scratch directory first, so that the committed seeds stay as
# they are:  hex_fuzz /tmp/hex_work fuzz/hex_corpus -max_total_time=600
nuvo_add_fuzz_target(hex LABEL updater SUITE HexFuzzCorpus CORPUS ${CMAKE_CURRENT_LIST_DIR}/hex_corpus
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hex_fuzz_target.cpp
  LIBS KetrionHex)
