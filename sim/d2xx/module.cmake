# The D2XX layer's simulator backend (simulated FTDI devices for tests, benchmarks and the demo).
target_sources(NuvaroSim PRIVATE ${CMAKE_CURRENT_LIST_DIR}/SimD2xxBackend.cpp)

if(NUVO_BUILD_TESTS)
  nuvo_add_test(sim_d2xx_tests LABEL sim
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/SimD2xxBackendTest.cpp
    LIBS NuvaroSim)
endif()
