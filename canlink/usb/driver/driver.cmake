# FENTRA driver: the adapter records and their selection, open/close with the two service
# threads, message functions, controller set-up, status, errors and statistics.
set(_fentra_driver ${CMAKE_CURRENT_LIST_DIR})
target_sources(NuvaroLink PRIVATE
  ${_fentra_driver}/FentraAdapter.cpp
  ${_fentra_driver}/FentraHousekeeping.cpp
  ${_fentra_driver}/FentraHwSync.cpp
  ${_fentra_driver}/FentraNotification.cpp
  ${_fentra_driver}/FentraSpeedProbe.cpp
  ${_fentra_driver}/FentraMessages.cpp
  ${_fentra_driver}/FentraOpenClose.cpp
  ${_fentra_driver}/FentraRawUsb.cpp
  ${_fentra_driver}/FentraReceiveThread.cpp
  ${_fentra_driver}/FentraRequests.cpp
  ${_fentra_driver}/FentraSetup.cpp
  ${_fentra_driver}/FentraStatus.cpp
  ${_fentra_driver}/FentraTransmitThread.cpp)
# Pieces the white-box tests link as well: batching, report texts, device paths and timing
# tables; the transmit ledger.
nuvarolink_add_objects(FentraDriverTables
  ${_fentra_driver}/FentraBatch.cpp
  ${_fentra_driver}/FentraCloseReport.cpp
  ${_fentra_driver}/FentraDevicePath.cpp
  ${_fentra_driver}/FentraReportTexts.cpp
  ${_fentra_driver}/FentraTimingTables.cpp)
nuvarolink_add_objects(FentraTransmitCredit ${_fentra_driver}/FentraTransmitCredit.cpp)
target_link_libraries(FentraDriverTables PUBLIC FentraLinkCodec)
target_link_libraries(FentraTransmitCredit PUBLIC FentraLinkCodec)

if(NUVO_BUILD_TESTS)
  nuvo_add_test(fentra_driver_tables_tests LABEL canlink
    SOURCES ${_fentra_driver}/tests/FentraTablesTest.cpp
    LIBS FentraDriverTables NuvaroLinkInternal NuvaroLink)
  nuvo_add_test(fentra_driver_no_adapter_tests LABEL canlink
    SOURCES ${_fentra_driver}/tests/FentraNoAdapterTest.cpp
    LIBS NuvaroLink)
endif()

# NuvaroSim is defined after NuvaroLink; targets are resolved when the build is generated.
if(NUVO_BUILD_TESTS)
  nuvo_add_test(fentra_driver_sim_tests LABEL canlink EXTRA_LABELS sim
    SOURCES ${_fentra_driver}/tests/FentraFramesTest.cpp
            ${_fentra_driver}/tests/FentraReportsTest.cpp
            ${_fentra_driver}/tests/FentraAdapterRecordTest.cpp
            ${_fentra_driver}/tests/FentraConcurrencyTest.cpp
            ${_fentra_driver}/tests/FentraSeveralAdaptersTest.cpp
            ${_fentra_driver}/tests/FentraFlowTest.cpp
            ${_fentra_driver}/tests/FentraTransmitCreditTest.cpp
            ${_fentra_driver}/tests/FentraTransmitOrderTest.cpp
            ${_fentra_driver}/tests/FentraQueueLimitsTest.cpp
            ${_fentra_driver}/tests/FentraHousekeepingTest.cpp
    LIBS FentraProcessAffinity FentraTransmitCredit FentraLinkCodec NuvaroLinkInternal NuvaroSim NuvaroLink NuvaroLinkTestSupport
    # Marked while the transmit thread paced its writes by the clock, which Wine's late thread
    # wake-ups upset; the adapter's own answers pace it now, but it has not been rerun under Wine.
    WINE_FLAKY Flow.BurstArrivesCompleteAndInOrderWhateverTheAdapterHolds)
  # Seconds by design: bit-rate detection and a port cycle that never ends.
  nuvo_add_test(fentra_driver_slow_tests LABEL canlink EXTRA_LABELS sim heavy TIMEOUT 300
    SOURCES ${_fentra_driver}/tests/FentraSlowHousekeepingTest.cpp
    LIBS NuvaroSim NuvaroLink NuvaroLinkTestSupport)
endif()
