# KetrionParallel: flashing several devices at once (one FENTRA adapter each), the run record
# with its JSON form and the image's SHA-256, and adapter discovery. The record and the hash are
# plain functions in their own small library, tested without any adapter.
add_library(KetrionRunRecord STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Sha256.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RunRecord.cpp)
target_include_directories(KetrionRunRecord PUBLIC ${CMAKE_CURRENT_LIST_DIR})

if(NOT TARGET KetrionFentraLink OR NOT TARGET KetrionCore)
  return()
endif()
add_library(KetrionParallel STATIC
  ${CMAKE_CURRENT_LIST_DIR}/DeviceLogSlot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FentraAdapterList.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ParallelFlash.cpp)
target_link_libraries(KetrionParallel PUBLIC KetrionRunRecord KetrionFentraLink KetrionCore)

if(NUVO_BUILD_TESTS)
  nuvo_add_test(ketrion_run_record_tests LABEL updater
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/RunRecordTest.cpp
    LIBS KetrionRunRecord)
  if(TARGET NuvaroSim)
    nuvo_add_test(ketrion_parallel_tests LABEL updater
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/ParallelFlashTest.cpp
      LIBS KetrionParallel NuvaroSim)
  endif()
endif()
