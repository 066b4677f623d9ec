# nuvo_add_test(<name> LABEL <label> SOURCES <files...> LIBS <targets...> [WINE_FLAKY <tests...>])
# One GoogleTest executable; every test case becomes a CTest test with the module's label.
# WINE_FLAKY names cases (Suite.Case, or Suite.Prefix* for every case starting so) whose timing
# cannot hold under Wine: in Windows builds they get the label wine-flaky, which
# scripts/test-windows runs apart and reports.
find_package(GTest REQUIRED)
include(GoogleTest)

function(nuvo_add_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS;EXTRA_LABELS;WINE_FLAKY" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  # Header-only helpers every test may use (nuvo_test_support/Eventually.h).
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/testing/include)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 120
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT})
  # A list of labels does not survive the discovery's property passing (only the first would
  # arrive, and TIMEOUT with it), so the extra labels are set by a script that runs after the
  # discovered tests are defined.
  if(NOT WIN32)
    set(T_WINE_FLAKY "")
  endif()
  if(T_EXTRA_LABELS OR T_WINE_FLAKY)
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    set(labels ${T_LABEL} ${T_EXTRA_LABELS})
    file(WRITE ${script}
      "set(flaky \"${T_WINE_FLAKY}\")\n"
      "set(all_labels \"${labels}\")\n"
      "set(tests \"\${${name}_TESTS}\")\n")
    # A name ending in * stands for every case that starts with the rest (Suite.* or Suite.Prefix*).
    file(APPEND ${script} [=[
foreach(t IN LISTS tests)
  set(labels "${all_labels}")
  foreach(f IN LISTS flaky)
    string(REGEX REPLACE "[*]$" "" stem "${f}")
    string(FIND "${t}" "${stem}" at)
    if(t STREQUAL f OR (NOT stem STREQUAL f AND at EQUAL 0))
      list(APPEND labels wine-flaky)
      break()
    endif()
  endforeach()
  set_tests_properties("${t}" PROPERTIES LABELS "${labels}")
endforeach()
]=])
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
  endif()
endfunction()

# nuvo_add_install_test(<name> LABEL <label> CONSUMER_DIR <dir> PROGRAM <executable>)
# Installs the build into a scratch prefix, then builds and runs a consumer project that uses
# find_package, as a program outside this tree would.
function(nuvo_add_install_test name)
  cmake_parse_arguments(T "" "LABEL;CONSUMER_DIR;PROGRAM" "" ${ARGN})
  # A cross build's consumer is cross-built with the same toolchain and run by the emulator.
  if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    return()
  endif()
  string(REPLACE ";" "," runtime_dlls "${NUVO_RUNTIME_DLLS}")
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} -DCONSUMER_DIR=${T_CONSUMER_DIR}
            -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/${name} -DGENERATOR=${CMAKE_GENERATOR}
            "-DSANITIZE=${NUVO_SANITIZE}" -DPROGRAM=${T_PROGRAM}
            -DC_COMPILER=${CMAKE_C_COMPILER} -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
            "-DTOOLCHAIN=${CMAKE_TOOLCHAIN_FILE}" "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
            "-DEXE_SUFFIX=${CMAKE_EXECUTABLE_SUFFIX}" "-DRUNTIME_DLLS=${runtime_dlls}"
            -P ${PROJECT_SOURCE_DIR}/cmake/InstallCheck.cmake)
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABEL}" TIMEOUT 300)
endfunction()

# nuvo_add_terminal_test(<name> TARGET <test executable> FILTER <gtest filter> LABEL <label>)
# Under Wine a program has a console only when it runs on a terminal: runs the chosen cases of a
# test executable once more on a pseudo-terminal (script(1)), with NUVO_REQUIRE_CONSOLE set so
# that the cases fail there instead of skipping when no console can be had. Only for builds whose
# tests run under an emulator.
function(nuvo_add_terminal_test name)
  cmake_parse_arguments(T "" "TARGET;FILTER;LABEL" "" ${ARGN})
  find_program(NUVO_SCRIPT_PROGRAM script)
  if(NOT CMAKE_CROSSCOMPILING_EMULATOR OR NOT NUVO_SCRIPT_PROGRAM)
    return()
  endif()
  string(JOIN " " emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
  add_test(NAME ${name}
    COMMAND ${NUVO_SCRIPT_PROGRAM} -qec "${emulator} '$<TARGET_FILE:${T_TARGET}>' --gtest_filter=${T_FILTER}"
            /dev/null)
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABEL}" TIMEOUT 120 ENVIRONMENT NUVO_REQUIRE_CONSOLE=1)
endfunction()
