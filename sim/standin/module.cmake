# Test-only stand-ins for the libraries and system calls below the real-hardware backends: a
# libusb-1.0 (under Debian's real libftdi1), a libudev, and an interposer of the ppdev calls on
# /dev/parportN. Each is a shared library in a folder of its own under standin-lib/, outside the
# folders installed programs or other tests look in, never installed; only the test programs
# here link them (and find them through their own run path). Linux only: the Windows build has
# other backends.
if(WIN32 OR NOT NUVO_BUILD_TESTS)
  return()
endif()

set(_standin ${CMAKE_CURRENT_LIST_DIR})
set(_standin_lib ${PROJECT_BINARY_DIR}/standin-lib)

# nuvaro_standin_library(<target> <output name> <soversion> <folder> <sources...>)
function(nuvaro_standin_library target output soversion folder)
  add_library(${target} SHARED ${ARGN})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${output} SOVERSION ${soversion}
    LIBRARY_OUTPUT_DIRECTORY ${_standin_lib}/${folder}
    # The replaced library's functions are its whole interface: every definition is exported.
    CXX_VISIBILITY_PRESET default VISIBILITY_INLINES_HIDDEN OFF)
  target_link_libraries(${target} PRIVATE Threads::Threads)
endfunction()

find_package(PkgConfig REQUIRED)
pkg_check_modules(STANDIN_LIBUSB REQUIRED libusb-1.0)
pkg_check_modules(STANDIN_LIBUDEV REQUIRED libudev)

# libusb-1.0.so.0: the name libftdi1 and NuvaroLink are linked against.
nuvaro_standin_library(nuvaro_standin_usb usb-1.0 0 libusb ${_standin}/usb/UsbStandin.cpp)
target_include_directories(nuvaro_standin_usb PRIVATE ${STANDIN_LIBUSB_INCLUDE_DIRS})

# libudev.so.1, with the symbol version NuvaroLink's references carry.
nuvaro_standin_library(nuvaro_standin_udev udev 1 libudev ${_standin}/udev/UdevStandin.cpp)
target_include_directories(nuvaro_standin_udev PRIVATE ${STANDIN_LIBUDEV_INCLUDE_DIRS})
target_link_options(nuvaro_standin_udev PRIVATE -Wl,--version-script=${_standin}/udev/libudev.map)
set_property(TARGET nuvaro_standin_udev APPEND PROPERTY LINK_DEPENDS ${_standin}/udev/libudev.map)

# FENTRA through the libftdi1 backend, Debian's libftdi1 and the libusb stand-in, with device
# notification through the libudev stand-in.
nuvo_add_test(standin_fentra_tests LABEL sim EXTRA_LABELS canlink TIMEOUT 300
  SOURCES ${_standin}/tests/UsbStandinTest.cpp
          ${_standin}/tests/FentraThroughLibFtdiTest.cpp
  LIBS nuvaro_standin_usb nuvaro_standin_udev KetrionCore KetrionFentraLink NuvaroSim NuvaroLinkInternal
       NuvaroLink NuvaroLinkTestSupport)
target_include_directories(standin_fentra_tests PRIVATE ${_standin} ${STANDIN_LIBUSB_INCLUDE_DIRS})
target_compile_definitions(standin_fentra_tests PRIVATE
  NUVARO_DEMO_HEX="${PROJECT_SOURCE_DIR}/examples/ketrion_demo.hex")
target_include_directories(standin_fentra_tests PRIVATE ${PROJECT_SOURCE_DIR}/canlink/usb/driver/tests)

# The ppdev interposer: linked by its test program only, before the C library, so that its open,
# ioctl and close come first for every library of the program (NuvaroLink's ppdev backend too).
nuvaro_standin_library(nuvaro_standin_ppdev nuvaro_standin_ppdev 0 ppdev ${_standin}/ppdev/PpdevStandin.cpp)
target_link_libraries(nuvaro_standin_ppdev PRIVATE ${CMAKE_DL_LIBS})

# LORNEX through the ppdev backend and the interposer.
nuvo_add_test(standin_lornex_tests LABEL sim EXTRA_LABELS canlink TIMEOUT 300
  SOURCES ${_standin}/tests/LornexThroughPpdevTest.cpp
  LIBS nuvaro_standin_ppdev NuvaroSim FentraLinkCodec NuvaroLinkInternal NuvaroLink)
target_include_directories(standin_lornex_tests PRIVATE ${_standin} ${PROJECT_SOURCE_DIR}/canlink/parport/tests)

# The back-to-back and integrity suites over FENTRA through libftdi1 and the stand-ins: the
# suites' own sources with this folder's rig as their only one. Test names carry the prefix
# "libftdi." so they stay apart from the suites' runs over the simulator backend.
set(_suites ${PROJECT_SOURCE_DIR}/canlink/core/tests)
add_executable(standin_fentra_suites
  ${_suites}/backtoback/BackToBackTest.cpp ${_suites}/backtoback/FamilyRig.cpp
  ${_suites}/integrity/IntegrityTest.cpp ${_suites}/integrity/SequenceCheck.cpp
  ${_standin}/tests/FentraLibFtdiRig.cpp)
target_link_libraries(standin_fentra_suites PRIVATE nuvaro_standin_usb nuvaro_standin_udev NuvaroSim
  NuvaroLinkTestSupport GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
target_include_directories(standin_fentra_suites PRIVATE ${_standin} ${_suites} ${_suites}/backtoback
  ${PROJECT_SOURCE_DIR}/testing/include)
gtest_discover_tests(standin_fentra_suites TEST_PREFIX "libftdi." DISCOVERY_TIMEOUT 120
  DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "sim" TIMEOUT 300)
