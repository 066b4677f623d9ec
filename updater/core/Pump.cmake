# KetrionPump: the pump thread and the adapter session shared by the window and the CLI. It knows
# the engine and the adapter only through small interfaces, so it builds and tests on its own.
if(NOT TARGET NuvaroLink)
  return()
endif()
add_library(KetrionPump STATIC
  ${CMAKE_CURRENT_LIST_DIR}/PumpThread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PumpSession.cpp)
target_include_directories(KetrionPump PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(KetrionPump PUBLIC KetrionHex NuvaroLink Threads::Threads)

# The FENTRA adapter behind the pump, for the programs (tests use doubles or the simulation).
if(EXISTS ${PROJECT_SOURCE_DIR}/canlink/include/nuvarolink/FentraDriver.h)
  add_library(KetrionFentraLink STATIC ${CMAKE_CURRENT_LIST_DIR}/PumpFentraLink.cpp)
  target_link_libraries(KetrionFentraLink PUBLIC KetrionPump)
endif()

if(NUVO_BUILD_TESTS)
  nuvo_add_test(ketrion_pump_tests LABEL updater
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/PumpThreadTest.cpp
    LIBS KetrionPump)
endif()
