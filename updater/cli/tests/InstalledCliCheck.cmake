# Script test: cmake --install into a scratch prefix, then run the installed ketrionflash-cli with
# no library path set, as a user would: it must find its libraries by itself and flash a
# simulated device. Arguments: BUILD_DIR, WORK_DIR; for a Windows build EMULATOR and EXE_SUFFIX.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run expected_output)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH --unset=WINEPATH ${EMULATOR} ${ARGN}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "${expected_output}")
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
endfunction()

execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed: ${err}")
endif()
set(cli ${prefix}/bin/ketrionflash-cli${EXE_SUFFIX})
run("ketrionflash-cli 1.0" ${cli} --version)
file(GLOB example ${prefix}/share/*/examples/ketrion_demo.hex)
run("0x00000400 4 " ${cli} --list ${example})
file(WRITE ${WORK_DIR}/small.hex ":04040000443322114E\n:04040400887766553A\n:00000001FF\n")
run("Simulated device memory equals the image" ${cli} --simulate --prepare-pause 0 ${WORK_DIR}/small.hex)
# The tools installed beside it find their libraries as well.
foreach(tool nuvaro-dump nuvaro-send)
  run("Usage: ${tool}" ${prefix}/bin/${tool}${EXE_SUFFIX} --help)
endforeach()
foreach(doc share/man/man1/ketrionflash-cli.1 share/doc/${PROJECT_NAME}/README.md)
  if(NOT EXISTS ${prefix}/${doc})
    message(FATAL_ERROR "not installed: ${doc}")
  endif()
endforeach()
