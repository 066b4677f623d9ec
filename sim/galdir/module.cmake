# Simulated GALDIR Ethernet adapter (adapter side of the TCP protocol on 127.0.0.1), on NuvoNet's
# socket platform layer.
if(TARGET NuvoNetPlatform)
  target_sources(NuvaroSim PRIVATE ${CMAKE_CURRENT_LIST_DIR}/SimGaldirAdapter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/GaldirFlashRig.cpp
    $<TARGET_OBJECTS:NuvoNetPlatform>)
  target_include_directories(NuvaroSim PRIVATE ${PROJECT_SOURCE_DIR}/socket/src)
  target_link_libraries(NuvaroSim PUBLIC NuvoNet)
endif()

if(NUVO_BUILD_TESTS AND TARGET NuvoNetPlatform)
  nuvo_add_test(sim_galdir_tests LABEL sim
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/MixedBusTest.cpp
    LIBS NuvaroSim NuvaroLink)
endif()
