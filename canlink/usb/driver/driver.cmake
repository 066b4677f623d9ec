# FENTRA driver: the adapter records and their selection, open/close with the two service
# threads, message functions, controller set-up, status, errors and statistics.
set(_fentra_driver ${CMAKE_CURRENT_LIST_DIR})
target_sources(NuvaroLink PRIVATE
  ${_fentra_driver}/FentraAdapter.cpp
  ${_fentra_driver}/FentraBatch.cpp
  ${_fentra_driver}/FentraCloseReport.cpp
  ${_fentra_driver}/FentraDevicePath.cpp
  ${_fentra_driver}/FentraHousekeeping.cpp
  ${_fentra_driver}/FentraHwSync.cpp
  ${_fentra_driver}/FentraNotification.cpp
  ${_fentra_driver}/FentraSpeedProbe.cpp
  ${_fentra_driver}/FentraMessages.cpp
  ${_fentra_driver}/FentraOpenClose.cpp
  ${_fentra_driver}/FentraRawUsb.cpp
  ${_fentra_driver}/FentraReceiveThread.cpp
  ${_fentra_driver}/FentraReportTexts.cpp
  ${_fentra_driver}/FentraRequests.cpp
  ${_fentra_driver}/FentraSetup.cpp
  ${_fentra_driver}/FentraStatus.cpp
  ${_fentra_driver}/FentraTimingTables.cpp
  ${_fentra_driver}/FentraTransmitThread.cpp
  ${_fentra_driver}/FentraTransmitWindow.cpp)

if(NUVO_BUILD_TESTS)
  nuvo_add_test(fentra_driver_tables_tests LABEL canlink
    SOURCES ${_fentra_driver}/tests/FentraTablesTest.cpp
            ${_fentra_driver}/FentraBatch.cpp
            ${_fentra_driver}/FentraCloseReport.cpp
            ${_fentra_driver}/FentraDevicePath.cpp
            ${_fentra_driver}/FentraReportTexts.cpp
            ${_fentra_driver}/FentraTimingTables.cpp
    LIBS NuvaroLink)
  target_include_directories(fentra_driver_tables_tests PRIVATE ${_fentra_driver}/../..)
  nuvo_add_test(fentra_driver_no_adapter_tests LABEL canlink
    SOURCES ${_fentra_driver}/tests/FentraNoAdapterTest.cpp
    LIBS NuvaroLink)
endif()

# NuvaroSim is defined after NuvaroLink; targets are resolved when the build is generated.
if(NUVO_BUILD_TESTS)
  nuvo_add_test(fentra_driver_sim_tests LABEL canlink EXTRA_LABELS sim
    SOURCES ${_fentra_driver}/tests/FentraFramesTest.cpp
            ${_fentra_driver}/tests/FentraReportsTest.cpp
            ${_fentra_driver}/tests/FentraConcurrencyTest.cpp
            ${_fentra_driver}/tests/FentraSeveralAdaptersTest.cpp
            ${_fentra_driver}/tests/FentraFlowTest.cpp
            ${_fentra_driver}/tests/FentraHousekeepingTest.cpp
            ${_fentra_driver}/../hotplug/ProcessAffinityLinux.cpp
            ${_fentra_driver}/FentraTransmitWindow.cpp
    LIBS NuvaroSim NuvaroLink)
  target_include_directories(fentra_driver_sim_tests PRIVATE ${_fentra_driver}/../..)
  # Seconds by design: bit-rate detection and a port cycle that never ends.
  nuvo_add_test(fentra_driver_slow_tests LABEL canlink EXTRA_LABELS sim heavy TIMEOUT 300
    SOURCES ${_fentra_driver}/tests/FentraSlowHousekeepingTest.cpp
    LIBS NuvaroSim NuvaroLink)
endif()
