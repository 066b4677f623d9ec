# FENTRA USB link parser fuzzing: a libFuzzer target under clang (NUVO_BUILD_FUZZ) and a replay
# test of the committed corpus for every other build.
set(_usblink_sources ${PROJECT_SOURCE_DIR}/canlink/usb/UsbLinkPacket.cpp
                     ${PROJECT_SOURCE_DIR}/canlink/usb/UsbLinkParser.cpp)
set(_usblink_includes ${PROJECT_SOURCE_DIR}/canlink ${PROJECT_SOURCE_DIR}/canlink/include)
if(NUVO_BUILD_FUZZ)
  add_executable(usblink_fuzz ${CMAKE_CURRENT_LIST_DIR}/usblink_fuzz_target.cpp ${_usblink_sources})
  target_include_directories(usblink_fuzz PRIVATE ${_usblink_includes})
  target_compile_options(usblink_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(usblink_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
endif()
if(NUVO_BUILD_TESTS)
  nuvo_add_test(usblink_fuzz_replay LABEL canlink EXTRA_LABELS fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/usblink_fuzz_replay_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/usblink_fuzz_target.cpp ${_usblink_sources})
  target_include_directories(usblink_fuzz_replay PRIVATE ${_usblink_includes})
  target_compile_definitions(usblink_fuzz_replay PRIVATE FENTRA_USBLINK_CORPUS="${CMAKE_CURRENT_LIST_DIR}/usblink_corpus")
endif()
