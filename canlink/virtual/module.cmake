# BRIVEL: the in-process loop-back adapter.
target_sources(NuvaroLink PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Brivel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LoopbackQueue.cpp)

if(NUVO_BUILD_TESTS)
  nuvo_add_test(brivel_tests LABEL canlink
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/BrivelTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/tests/BrivelThreadsTest.cpp
    LIBS NuvaroLink NuvaroLinkTestSupport)
endif()
