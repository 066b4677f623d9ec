# LORNEX parallel-port adapter: the port access layer (portio/, with its ppdev backend; the
# simulator backend lives in sim/parport and is installed by tests) and the driver.
target_sources(NuvaroLink PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/portio/PortIo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/driver/LornexSpi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/driver/LornexSetup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/driver/LornexMessages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/driver/LornexService.cpp)
# Real ports: ppdev on Linux; on Windows a port I/O library loaded when a port is opened.
if(WIN32)
  target_sources(NuvaroLink PRIVATE ${CMAKE_CURRENT_LIST_DIR}/portio/WinIoDllBackend.cpp)
  set(_lornex_system_port_test ${CMAKE_CURRENT_LIST_DIR}/tests/WinIoDllBackendTest.cpp)
else()
  target_sources(NuvaroLink PRIVATE ${CMAKE_CURRENT_LIST_DIR}/portio/PpdevBackend.cpp)
  set(_lornex_system_port_test ${CMAKE_CURRENT_LIST_DIR}/tests/PpdevBackendTest.cpp)
endif()

if(NUVO_BUILD_TESTS)
  # The port layer and the driver against the simulated adapter on a virtual bus (NuvaroSim is
  # defined after NuvaroLink; targets are resolved when the build is generated).
  nuvo_add_test(lornex_tests LABEL canlink
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/PortIoTest.cpp
            ${_lornex_system_port_test}
            ${CMAKE_CURRENT_LIST_DIR}/tests/LornexLinesTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/tests/LornexDriverTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/tests/LornexReceiveOrderTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/tests/LornexQueueBoundsTest.cpp
    LIBS NuvaroSim FentraLinkCodec NuvaroLinkInternal NuvaroLink)
endif()

if(NUVO_BUILD_TESTS AND WIN32)
  # A stand-in port I/O library, loaded by full path by the Windows backend's test; the backend's
  # source is compiled into the test, since its library loader is internal.
  add_library(nuvaro_fake_winio MODULE ${CMAKE_CURRENT_LIST_DIR}/tests/FakeWinIo.cpp)
  set_target_properties(nuvaro_fake_winio PROPERTIES PREFIX "")
  target_sources(lornex_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/portio/WinIoDllBackend.cpp)
  target_include_directories(lornex_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
  target_compile_definitions(lornex_tests PRIVATE NUVARO_FAKE_WINIO_PATH="$<TARGET_FILE:nuvaro_fake_winio>")
  add_dependencies(lornex_tests nuvaro_fake_winio)
endif()
