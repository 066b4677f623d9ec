# Script test: cmake --install into a scratch prefix, then configure, build and run a consumer
# program that finds our packages with find_package. Stops at the first step that fails, with
# its output. Arguments: BUILD_DIR, CONSUMER_DIR, WORK_DIR, GENERATOR, SANITIZE, PROGRAM,
# C_COMPILER, CXX_COMPILER (the build's own, so a sanitized consumer gets the same runtime);
# for a cross build also TOOLCHAIN, EMULATOR, EXE_SUFFIX and RUNTIME_DLLS (comma-separated).
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
# A sanitized library needs a consumer built with the same sanitizer runtime.
set(flags "")
if(SANITIZE)
  set(flags "-fsanitize=${SANITIZE}")
endif()
set(cross "")
if(TOOLCHAIN)
  # The cross toolchain finds packages only under its root paths: the prefix becomes one.
  file(WRITE ${WORK_DIR}/toolchain.cmake
    "include(\"${TOOLCHAIN}\")\nlist(APPEND CMAKE_FIND_ROOT_PATH \"${prefix}\")\n")
  set(cross -DCMAKE_TOOLCHAIN_FILE=${WORK_DIR}/toolchain.cmake)
endif()
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/consumer -G ${GENERATOR} ${cross}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    "-DCMAKE_C_FLAGS=${flags}" "-DCMAKE_CXX_FLAGS=${flags}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
if(EMULATOR)
  # Windows programs find their DLLs beside them: the installed ones and the compiler's.
  file(GLOB installed_dlls ${prefix}/bin/*.dll)
  string(REPLACE "," ";" runtime_dlls "${RUNTIME_DLLS}")
  file(COPY ${installed_dlls} ${runtime_dlls} DESTINATION ${WORK_DIR}/consumer)
  run(${EMULATOR} ${WORK_DIR}/consumer/${PROGRAM}${EXE_SUFFIX})
else()
  # The consumer's build run path and the libraries' own run paths must be enough.
  run(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${WORK_DIR}/consumer/${PROGRAM})
endif()
