# The update tool's simulation: simulated FENTRA adapter and KETRION device on a virtual bus.
target_sources(NuvaroSim PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/KetrionBusNode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FlashRig.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FaultList.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MultiFlashRig.cpp)
if(NUVO_BUILD_TESTS)
  nuvo_add_test(flash_rig_tests LABEL sim
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/FlashRigTest.cpp
    LIBS NuvaroSim)
endif()
