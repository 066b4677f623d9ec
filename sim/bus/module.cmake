# Virtual CAN bus of the simulators.
target_sources(NuvaroSim PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/BusLoadNode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CanFrameBits.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VirtualCanBus.cpp)

if(NUVO_BUILD_TESTS)
  nuvo_add_test(sim_bus_tests LABEL sim
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/VirtualCanBusTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/tests/BusLoadNodeTest.cpp
    LIBS NuvaroSim)
endif()
