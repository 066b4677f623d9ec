# FENTRA USB adapter: the link protocol and the D2XX access layer with its backend for real
# adapters (the simulator backend lives in sim/d2xx and is installed by tests); the driver,
# adapter records included, in driver/.

# FentraLinkCodec: the link's byte format (packets and the stream parser), pure functions that the
# driver, the simulated adapter, the benchmark and the fuzz target share. NuvaroLink builds it in
# without exporting it.
add_library(FentraLinkCodec STATIC
  ${CMAKE_CURRENT_LIST_DIR}/UsbLinkPacket.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UsbLinkParser.cpp)
target_link_libraries(FentraLinkCodec PUBLIC NuvaroLinkInternal)
target_link_libraries(NuvaroLink PRIVATE FentraLinkCodec)

target_sources(NuvaroLink PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/d2xx/D2xx.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hotplug/DeviceNotification.cpp)

# The FENTRA driver's platform layer: the D2XX backend for real adapters, device notification and
# processor affinity.
if(WIN32)
  # The vendor's D2XX library is loaded at run time; notifications come to a message-only window.
  nuvarolink_add_objects(FentraD2xxDll ${CMAKE_CURRENT_LIST_DIR}/d2xx/D2xxDllBackend.cpp)
  target_sources(NuvaroLink PRIVATE ${CMAKE_CURRENT_LIST_DIR}/hotplug/WindowNotificationSource.cpp)
  nuvarolink_add_objects(FentraProcessAffinity ${CMAKE_CURRENT_LIST_DIR}/hotplug/ProcessAffinityWin32.cpp)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LIBFTDI1 REQUIRED IMPORTED_TARGET libftdi1 libusb-1.0)
  pkg_check_modules(LIBUDEV REQUIRED IMPORTED_TARGET libudev)
  target_sources(NuvaroLink PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/d2xx/LibFtdiBackend.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hotplug/UdevNotificationSource.cpp)
  nuvarolink_add_objects(FentraProcessAffinity ${CMAKE_CURRENT_LIST_DIR}/hotplug/ProcessAffinityLinux.cpp)
  target_link_libraries(NuvaroLink PRIVATE PkgConfig::LIBFTDI1 PkgConfig::LIBUDEV)
endif()

if(NUVO_BUILD_TESTS)
  nuvo_add_test(fentra_link_tests LABEL canlink
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/UsbLinkPacketTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/tests/UsbLinkParserTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/tests/LibFtdiBackendTest.cpp
    LIBS FentraLinkCodec NuvaroLinkInternal NuvaroLink)
  # Records and selection, through the public API against the simulated adapters.
  nuvo_add_test(fentra_record_tests LABEL canlink
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/FentraRecordSelectionTest.cpp
    LIBS NuvaroSim NuvaroLink)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/driver/driver.cmake)

if(NUVO_BUILD_TESTS AND WIN32)
  # Stand-ins for the vendor's D2XX library (a current one and one without FT_CyclePort), loaded
  # by full path by the backend's test.
  foreach(_fake nuvaro_fake_d2xx nuvaro_fake_old_d2xx)
    add_library(${_fake} MODULE ${CMAKE_CURRENT_LIST_DIR}/d2xx/tests/FakeFtd2xx.cpp)
    set_target_properties(${_fake} PROPERTIES PREFIX "")
  endforeach()
  target_compile_definitions(nuvaro_fake_old_d2xx PRIVATE FAKE_WITHOUT_CYCLE_PORT)
  nuvo_add_test(fentra_d2xx_dll_tests LABEL canlink
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/d2xx/tests/D2xxDllBackendTest.cpp
    LIBS FentraD2xxDll NuvaroLinkInternal NuvaroLink)
  target_compile_definitions(fentra_d2xx_dll_tests PRIVATE
    NUVARO_FAKE_D2XX_PATH="$<TARGET_FILE:nuvaro_fake_d2xx>"
    NUVARO_FAKE_OLD_D2XX_PATH="$<TARGET_FILE:nuvaro_fake_old_d2xx>")
  add_dependencies(fentra_d2xx_dll_tests nuvaro_fake_d2xx nuvaro_fake_old_d2xx)
endif()

# The notification window, found and sent device changes as the system would.
if(NUVO_BUILD_TESTS AND NUVO_PLATFORM STREQUAL "win32")
  nuvo_add_test(fentra_notification_window_tests LABEL canlink
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/win32/DeviceNotificationWindowTest.cpp
    LIBS NuvaroLink)
endif()
