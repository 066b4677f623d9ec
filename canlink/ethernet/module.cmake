# GALDIR Ethernet adapter: the TCP protocol's packets and receiver, and the driver, whose
# connection is NuvoNet's SocketClient.
target_sources(NuvaroLink PRIVATE ${CMAKE_CURRENT_LIST_DIR}/GaldirPacket.cpp)
if(TARGET NuvoNet)
  target_sources(NuvaroLink PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/GaldirConnection.cpp
    ${CMAKE_CURRENT_LIST_DIR}/GaldirDriver.cpp
    ${CMAKE_CURRENT_LIST_DIR}/GaldirThreads.cpp)
endif()

if(NUVO_BUILD_TESTS)
  nuvo_add_test(galdir_packet_tests LABEL canlink
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/GaldirPacketTest.cpp
    LIBS NuvaroLink)
endif()
