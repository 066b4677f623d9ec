# The update tool's simulation: simulated FENTRA adapter and KETRION device on a virtual bus.
target_sources(NuvaroSim PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/KetrionBusNode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FlashRig.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FaultList.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MultiFlashRig.cpp)
target_include_directories(NuvaroSim PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
if(NUVO_BUILD_TESTS AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/tests/FlashRigTest.cpp)
  nuvo_add_test(flash_rig_tests LABEL sim
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/FlashRigTest.cpp
    LIBS NuvaroSim)
endif()
