# NuvaroLink examples: a frame looped through the BRIVEL loop-back adapter, from C and from C++.
# They build with the tree and run as tests here; installed, they come with their own CMake
# project, which the install test builds against an installed tree as a user would.
set(_examples ${CMAKE_CURRENT_SOURCE_DIR}/nuvarolink)
add_executable(brivel_loop_c ${_examples}/brivel_loop.c)
add_executable(brivel_loop_cpp ${_examples}/brivel_loop.cpp)
target_link_libraries(brivel_loop_c PRIVATE NuvaroLink)
target_link_libraries(brivel_loop_cpp PRIVATE NuvaroLink)
if(NUVO_SANITIZE)
  # A sanitized library needs the sanitizer's C++ run-time, which only the C++ driver links.
  set_target_properties(brivel_loop_c PROPERTIES LINKER_LANGUAGE CXX)
endif()
install(FILES ${_examples}/CMakeLists.txt ${_examples}/brivel_loop.c ${_examples}/brivel_loop.cpp
        DESTINATION ${CMAKE_INSTALL_DATADIR}/nuvocan/examples/nuvarolink)

if(NUVO_BUILD_TESTS)
  add_test(NAME examples_brivel_loop_c COMMAND brivel_loop_c)
  add_test(NAME examples_brivel_loop_cpp COMMAND brivel_loop_cpp)
  set_tests_properties(examples_brivel_loop_c PROPERTIES LABELS canlink PASS_REGULAR_EXPRESSION "^123#DEADBEEF\r?\n$")
  set_tests_properties(examples_brivel_loop_cpp PROPERTIES LABELS canlink
                       PASS_REGULAR_EXPRESSION "^12345678#0102030405060708\r?\n$")
  # The installed tree, moved after the install, used by a CMake and a pkg-config consumer
  # without LD_LIBRARY_PATH. Linux builds only (pkg-config files and run paths); a sanitized
  # library would need its run-time in the plain consumers.
  if(NOT WIN32 AND NOT CMAKE_CROSSCOMPILING AND NOT NUVO_SANITIZE)
    find_program(NUVO_PKG_CONFIG pkg-config REQUIRED)
    add_test(NAME examples_installed_tree
      COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/installed-tree
              -DGENERATOR=${CMAKE_GENERATOR} -DC_COMPILER=${CMAKE_C_COMPILER} -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
              -DPKG_CONFIG=${NUVO_PKG_CONFIG} -DLIBDIR=${CMAKE_INSTALL_LIBDIR} -DDATADIR=${CMAKE_INSTALL_DATADIR}
              -P ${PROJECT_SOURCE_DIR}/cmake/ExamplesCheck.cmake)
    set_tests_properties(examples_installed_tree PROPERTIES LABELS install TIMEOUT 600)
  endif()
endif()
