# base_demo: a small program of the base library (a thread, an event and a timer).
add_executable(base_demo ${CMAKE_CURRENT_LIST_DIR}/base_demo.cpp)
target_link_libraries(base_demo PRIVATE NuvoCore)
