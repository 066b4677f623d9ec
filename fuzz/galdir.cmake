# GALDIR receiver fuzzing (the adapter-to-host TCP byte stream).
nuvo_add_fuzz_target(galdir LABEL canlink SUITE GaldirFuzzCorpus CORPUS ${CMAKE_CURRENT_LIST_DIR}/galdir_corpus
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/galdir_fuzz_target.cpp
  LIBS GaldirPacket NuvaroLinkBitRate)
