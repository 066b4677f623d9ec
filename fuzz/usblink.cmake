# FENTRA USB link parser fuzzing (the adapter-to-host byte stream).
nuvo_add_fuzz_target(usblink LABEL canlink SUITE UsbLinkFuzzCorpus CORPUS ${CMAKE_CURRENT_LIST_DIR}/usblink_corpus
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/usblink_fuzz_target.cpp
  LIBS FentraLinkCodec)
