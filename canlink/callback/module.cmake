# MOSKET: the adapter driven by functions the calling program registers.
target_sources(NuvaroLink PRIVATE ${CMAKE_CURRENT_LIST_DIR}/Mosket.cpp)

if(NUVO_BUILD_TESTS)
  nuvo_add_test(mosket_tests LABEL canlink
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/MosketTest.cpp
    LIBS NuvaroLink NuvaroLinkTestSupport)
endif()
