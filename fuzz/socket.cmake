# NuvoNet input fuzzing: bytes from the network into the socket server and client.
set(_net ${PROJECT_SOURCE_DIR}/socket)
nuvo_add_fuzz_target(socket LABEL socket SUITE SocketInputFuzzCorpus CORPUS ${CMAKE_CURRENT_LIST_DIR}/socket_corpus
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/socket_fuzz_target.cpp
          ${_net}/src/SocketClient.cpp ${_net}/src/SocketServer.cpp
          ${_net}/src/platform/${NUVO_PLATFORM}/ErrorCodes.cpp ${_net}/src/platform/${NUVO_PLATFORM}/Sockets.cpp
  INCLUDES ${_net}/include ${_net}/src)
foreach(_target socket_fuzz socket_fuzz_replay)
  if(TARGET ${_target})
    target_link_libraries(${_target} PRIVATE NuvoCore)
  endif()
endforeach()
