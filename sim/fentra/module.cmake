# Simulated FENTRA USB adapter (device side of the USB link, SJA1000 register file).
target_sources(NuvaroSim PRIVATE ${CMAKE_CURRENT_LIST_DIR}/SimFentraAdapter.cpp)
target_link_libraries(NuvaroSim PRIVATE FentraLinkCodec)

if(NUVO_BUILD_TESTS)
  nuvo_add_test(sim_fentra_tests LABEL sim
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/SimFentraAdapterTest.cpp
    LIBS NuvaroSim)
endif()
