# NuvoNet input fuzzing: bytes from the network into the socket server and client. The raw peers
# on the other end use the socket platform layer directly.
nuvo_add_fuzz_target(socket LABEL socket SUITE SocketInputFuzzCorpus CORPUS ${CMAKE_CURRENT_LIST_DIR}/socket_corpus
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/socket_fuzz_target.cpp
  LIBS NuvoNet NuvoNetPlatform)
if(TARGET socket_fuzz)
  target_link_libraries(socket_fuzz PRIVATE NuvoCore Threads::Threads)
endif()
