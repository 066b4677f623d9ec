# The simulated KETRION device (bootloader protocol, flash model, fault injection).
target_sources(NuvaroSim PRIVATE ${CMAKE_CURRENT_LIST_DIR}/KetrionDevice.cpp ${CMAKE_CURRENT_LIST_DIR}/KetrionImageCheck.cpp)
# The protocol constants are the update tool's own; the model agrees with them by construction.
target_include_directories(NuvaroSim PUBLIC ${PROJECT_SOURCE_DIR}/updater/core/include)
if(NUVO_BUILD_TESTS)
  nuvo_add_test(ketrion_device_tests LABEL sim
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/KetrionDeviceTest.cpp
    LIBS NuvaroSim)
endif()
