# LORNEX parallel-port adapter: the port access layer (portio/, with its ppdev backend; the
# simulator backend lives in sim/parport and is installed by tests) and the driver.
target_sources(NuvaroLink PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/portio/PortIo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/portio/PpdevBackend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/driver/LornexSpi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/driver/LornexSetup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/driver/LornexMessages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/driver/LornexService.cpp)

if(NUVO_BUILD_TESTS)
  # The port layer and the driver against the simulated adapter on a virtual bus (NuvaroSim is
  # defined after NuvaroLink; targets are resolved when the build is generated).
  nuvo_add_test(lornex_tests LABEL canlink
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/PortIoTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/tests/LornexLinesTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/tests/LornexDriverTest.cpp
    LIBS NuvaroSim FentraLinkCodec NuvaroLinkInternal NuvaroLink)
endif()
