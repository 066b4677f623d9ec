# GALDIR Ethernet adapter: the TCP protocol's packets and receiver, and the driver, whose
# connection is NuvoNet's SocketClient.
# The packet code is an object library, so the fuzz target links it as the library has it.
nuvarolink_add_objects(GaldirPacket ${CMAKE_CURRENT_LIST_DIR}/GaldirPacket.cpp)
if(TARGET NuvoNet)
  target_sources(NuvaroLink PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/GaldirConnection.cpp
    ${CMAKE_CURRENT_LIST_DIR}/GaldirDriver.cpp
    ${CMAKE_CURRENT_LIST_DIR}/GaldirFrameQueue.cpp
    ${CMAKE_CURRENT_LIST_DIR}/GaldirThreads.cpp)
endif()

if(NUVO_BUILD_TESTS)
  nuvo_add_test(galdir_packet_tests LABEL canlink
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/GaldirPacketTest.cpp
    LIBS NuvaroLink)
endif()

# NuvaroSim is defined after NuvaroLink; targets are resolved when the build is generated.
if(NUVO_BUILD_TESTS AND TARGET NuvoNet)
  nuvo_add_test(galdir_driver_tests LABEL canlink EXTRA_LABELS sim
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/GaldirDriverTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/tests/GaldirQueueTest.cpp
    LIBS NuvaroSim NuvaroLink NuvaroLinkTestSupport)
endif()
if(NUVO_BUILD_TESTS AND TARGET NuvoNet)
  # Reconnection and boot mode wait for the watchdog's 5.5 s: release builds only.
  nuvo_add_test(galdir_reconnect_tests LABEL canlink EXTRA_LABELS sim heavy
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/GaldirReconnectTest.cpp
    LIBS NuvaroSim NuvaroLink NuvaroLinkTestSupport)
  target_include_directories(galdir_reconnect_tests PRIVATE ${PROJECT_SOURCE_DIR}/socket/src)
endif()
