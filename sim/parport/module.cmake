# Simulated LORNEX adapter: the MCP2510/MCP2515 model decoding the port lines, and the port
# layer's simulator backend it sits behind.
target_sources(NuvaroSim PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/SimMcp251x.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SimPortIoBackend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LornexFlashRig.cpp)

if(NUVO_BUILD_TESTS)
  nuvo_add_test(sim_parport_tests LABEL sim
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/SimMcp251xTest.cpp
    LIBS NuvaroSim)
endif()
