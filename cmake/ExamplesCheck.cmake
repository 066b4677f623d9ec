# Script test: installs the build into a scratch prefix and moves the prefix elsewhere (an
# installed tree must work wherever it lies), then builds the installed NuvaroLink examples as a
# user would: with CMake's find_package, and with the C and C++ compilers and pkg-config plus a
# run path from pkg-config's libdir. Each of the four programs runs without LD_LIBRARY_PATH and
# must print the frame it looped through the BRIVEL adapter. Stops at the first step that fails.
# Arguments: BUILD_DIR, WORK_DIR, GENERATOR, C_COMPILER, CXX_COMPILER, PKG_CONFIG, LIBDIR, DATADIR.
file(REMOVE_RECURSE ${WORK_DIR})
set(staged ${WORK_DIR}/staged)
set(prefix ${WORK_DIR}/moved/prefix)
set(examples ${prefix}/${DATADIR}/nuvocan/examples/nuvarolink)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

# Runs a built example with nothing but its own run paths to find the libraries.
function(expect_frame program frame)
  run(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${program})
  if(NOT out STREQUAL "${frame}\n")
    message(FATAL_ERROR "${program} printed '${out}', expected '${frame}'")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${staged})
file(MAKE_DIRECTORY ${WORK_DIR}/moved)
file(RENAME ${staged} ${prefix})

run(${CMAKE_COMMAND} -S ${examples} -B ${WORK_DIR}/cmake -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake)
expect_frame(${WORK_DIR}/cmake/brivel_loop_c "123#DEADBEEF")
expect_frame(${WORK_DIR}/cmake/brivel_loop_cpp "12345678#0102030405060708")

set(pc_env ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/${LIBDIR}/pkgconfig)
run(${pc_env} ${PKG_CONFIG} --cflags --libs NuvaroLink)
separate_arguments(pc_flags UNIX_COMMAND "${out}")
run(${pc_env} ${PKG_CONFIG} --variable=libdir NuvaroLink)
string(STRIP "${out}" libdir)
file(MAKE_DIRECTORY ${WORK_DIR}/pkg-config)
run(${C_COMPILER} ${examples}/brivel_loop.c ${pc_flags} -Wl,-rpath,${libdir} -o ${WORK_DIR}/pkg-config/brivel_loop_c)
run(${CXX_COMPILER} ${examples}/brivel_loop.cpp ${pc_flags} -Wl,-rpath,${libdir}
    -o ${WORK_DIR}/pkg-config/brivel_loop_cpp)
expect_frame(${WORK_DIR}/pkg-config/brivel_loop_c "123#DEADBEEF")
expect_frame(${WORK_DIR}/pkg-config/brivel_loop_cpp "12345678#0102030405060708")
