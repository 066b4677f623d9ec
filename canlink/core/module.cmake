# CAN core of NuvaroLink: message record helpers, bit rates and timing data, dispatch pointers
# and callbacks, register images, identifier builders, SJA1000 bit timing.
target_sources(NuvaroLink PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/IdentifierHelpers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DefaultTiming.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DispatchLayer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DispatchLornex.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LocalTimeOfDay.cpp)
if(WIN32)
  target_sources(NuvaroLink PRIVATE ${CMAKE_CURRENT_LIST_DIR}/TimerResolutionWin32.cpp)
  target_link_libraries(NuvaroLink PRIVATE winmm)  # timeBeginPeriod
else()
  target_sources(NuvaroLink PRIVATE ${CMAKE_CURRENT_LIST_DIR}/TimerResolutionPosix.cpp)
endif()
# GALDIR's connection is NuvoNet's SocketClient: without NuvoNet there is no GALDIR to open.
if(TARGET NuvoNet)
  target_sources(NuvaroLink PRIVATE ${CMAKE_CURRENT_LIST_DIR}/DispatchGaldir.cpp)
else()
  target_sources(NuvaroLink PRIVATE ${CMAKE_CURRENT_LIST_DIR}/DispatchNoGaldir.cpp)
endif()
target_sources(NuvaroLink PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/RegisterImages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IdBuilders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Sja1000Timing.cpp)

# The bit-rate conversions, which the GALDIR fuzz target links as well.
nuvarolink_add_objects(NuvaroLinkBitRate ${CMAKE_CURRENT_LIST_DIR}/BitRate.cpp)

# The dispatch pointers and the user timing record, which the white-box tests reach directly.
nuvarolink_add_objects(NuvaroLinkDispatchObjects
  ${CMAKE_CURRENT_LIST_DIR}/DispatchPointers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UserTiming.cpp)

# Header-only helpers for tests of the other families (see core/testing/).
add_library(NuvaroLinkTestSupport INTERFACE)
target_link_libraries(NuvaroLinkTestSupport INTERFACE NuvaroLinkInternal NuvaroLink)

if(NUVO_BUILD_TESTS)
  # Black-box: the shared library as programs see it.
  nuvo_add_test(canlink_core_tests LABEL canlink
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/tests/IdentifierHelpersTest.cpp
      ${CMAKE_CURRENT_LIST_DIR}/tests/BitRateTest.cpp
      ${CMAKE_CURRENT_LIST_DIR}/tests/RegisterImagesTest.cpp
      ${CMAKE_CURRENT_LIST_DIR}/tests/IdBuildersTest.cpp
      ${CMAKE_CURRENT_LIST_DIR}/tests/Sja1000TimingTest.cpp
      ${CMAKE_CURRENT_LIST_DIR}/tests/DispatchExportTest.cpp
      ${CMAKE_CURRENT_LIST_DIR}/tests/DispatchLayerTest.cpp
    LIBS NuvaroLinkTestSupport)
  # The dynamic symbol table as nm lists it; Windows builds check their export tables instead
  # (scripts/check-exports, tests labelled exports).
  if(NOT WIN32)
    target_sources(canlink_core_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests/ExportedSymbolsTest.cpp)
  endif()
  target_compile_definitions(canlink_core_tests PRIVATE
    NUVARO_LIBRARY_PATH="$<TARGET_FILE:NuvaroLink>"
    NUVARO_PUBLIC_HEADER_DIR="${CMAKE_CURRENT_LIST_DIR}/../include/nuvarolink")

  # White-box: the library-internal dispatch and user-timing code linked into the test, since
  # those functions are hidden in the shared library.
  nuvo_add_test(canlink_core_internal_tests LABEL canlink
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/DispatchBindingTest.cpp
    LIBS NuvaroLinkDispatchObjects NuvaroLinkInternal)
  # The pointers are the objects' own here, not the DLL's: on Windows they must not be imported.
  target_compile_definitions(canlink_core_internal_tests PRIVATE NUVAROLINK_BUILDING)
endif()

# One back-to-back suite over every family and its simulator (NuvaroSim is defined later; targets
# are resolved when the build is generated).
if(NUVO_BUILD_TESTS)
  set(_b2b ${CMAKE_CURRENT_LIST_DIR}/tests/backtoback)
  nuvo_add_test(canlink_back_to_back_tests LABEL canlink EXTRA_LABELS sim
    SOURCES ${_b2b}/BackToBackTest.cpp ${_b2b}/FamilyRig.cpp ${_b2b}/BrivelMosketRigs.cpp
            ${_b2b}/FentraRig.cpp ${_b2b}/LornexRig.cpp ${_b2b}/GaldirRig.cpp
            ${_b2b}/DispatchOverAdaptersTest.cpp
    LIBS NuvaroSim NuvaroLinkTestSupport)

  # Frame integrity over every family: the same rigs, sequence-numbered bursts on a loaded bus.
  set(_integrity ${CMAKE_CURRENT_LIST_DIR}/tests/integrity)
  set(_rigs ${_b2b}/FamilyRig.cpp ${_b2b}/BrivelMosketRigs.cpp ${_b2b}/FentraRig.cpp ${_b2b}/LornexRig.cpp
            ${_b2b}/GaldirRig.cpp)
  nuvo_add_test(canlink_integrity_tests LABEL canlink EXTRA_LABELS sim
    SOURCES ${_integrity}/SequenceCheck.cpp ${_integrity}/SequenceCheckTest.cpp ${_integrity}/IntegrityTest.cpp
            ${_integrity}/CloseReleasesReaderTest.cpp ${_rigs}
    LIBS NuvaroSim NuvaroLinkTestSupport)
  target_include_directories(canlink_integrity_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests)
  # The long real-time soak: many more frames per case. Linux only: under Wine the 2,000-frame
  # FENTRA sends at 1 Mbit/s on a loaded bus outlast the suite's waits, and the cases alone would
  # take most of the Windows run's time; the short cases above run there.
  if(NOT WIN32)
    nuvo_add_test(canlink_integrity_soak_tests LABEL canlink EXTRA_LABELS sim heavy TIMEOUT 1800
      SOURCES ${_integrity}/SequenceCheck.cpp ${_integrity}/IntegrityTest.cpp ${_rigs}
      LIBS NuvaroSim NuvaroLinkTestSupport)
    target_include_directories(canlink_integrity_soak_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests)
    target_compile_definitions(canlink_integrity_soak_tests PRIVATE INTEGRITY_FRAMES=2000 INTEGRITY_RUN=Soak)
  endif()
endif()

if(NUVO_BUILD_TESTS)
  # Installs the build into a scratch prefix and builds a program with find_package(NuvaroLink).
  nuvo_add_install_test(canlink_install_find_package LABEL canlink
    CONSUMER_DIR ${CMAKE_CURRENT_LIST_DIR}/tests/consumer PROGRAM nuvarolink_consumer)
  # The same from C: the public C headers compile as C11 and link against the library.
  nuvo_add_install_test(canlink_c_consumer LABEL canlink
    CONSUMER_DIR ${CMAKE_CURRENT_LIST_DIR}/tests/c_consumer PROGRAM nuvarolink_c_consumer)
endif()

# Keep compiler-generated std:: instantiations out of the library's dynamic symbol table; the
# export macros still decide what is visible at all.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  target_link_options(NuvaroLink PRIVATE "LINKER:--version-script=${CMAKE_CURRENT_LIST_DIR}/exports.map")
  set_property(TARGET NuvaroLink APPEND PROPERTY LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/exports.map)
endif()
