# FENTRA USB adapter: the link protocol and the D2XX access layer with its libftdi1 backend (the
# simulator backend lives in sim/d2xx and is installed by tests); the driver, adapter records
# included, in driver/.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBFTDI1 REQUIRED IMPORTED_TARGET libftdi1 libusb-1.0)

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
  ${CMAKE_CURRENT_LIST_DIR}/d2xx/LibFtdiBackend.cpp)
target_link_libraries(NuvaroLink PRIVATE PkgConfig::LIBFTDI1)

# Device notification (libudev) and processor affinity: the FENTRA driver's platform layer.
pkg_check_modules(LIBUDEV REQUIRED IMPORTED_TARGET libudev)
target_sources(NuvaroLink PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/hotplug/DeviceNotification.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hotplug/UdevNotificationSource.cpp)
nuvarolink_add_objects(FentraProcessAffinity ${CMAKE_CURRENT_LIST_DIR}/hotplug/ProcessAffinityLinux.cpp)
target_link_libraries(NuvaroLink PRIVATE PkgConfig::LIBUDEV)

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
