# Script test: builds the Windows zip with cpack into a scratch folder, checks that it holds the
# programs, the DLLs they import (the project's and the compiler's), the import libraries, the
# public headers and the README, then unpacks it and starts each program from there under the
# emulator, with nothing but the zip's own folder to find DLLs in.
# Arguments: BUILD_DIR, WORK_DIR, CPACK, OBJDUMP, EMULATOR, PROGRAMS (comma-separated).
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(check condition message)
  if(NOT ${condition})
    message(FATAL_ERROR "${message}")
  endif()
endfunction()

execute_process(COMMAND ${CPACK} -G ZIP --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK_DIR}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
check("rc EQUAL 0" "cpack failed (${rc}):\n${out}\n${err}")
file(GLOB zips ${WORK_DIR}/*.zip)
list(LENGTH zips count)
check("count EQUAL 1" "cpack made ${count} zips: ${zips}")

execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zips} WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE rc)
check("rc EQUAL 0" "cannot unpack ${zips}")
get_filename_component(top ${zips} NAME_WLE)
set(root ${WORK_DIR}/${top})
check("IS_DIRECTORY \"${root}\"" "${zips} has no top folder ${top}")

string(REPLACE "," ";" programs "${PROGRAMS}")
set(required README.md lib/NuvoCore.dll.a lib/NuvoNet.dll.a lib/NuvaroLink.dll.a
    lib/cmake/NuvaroLink/NuvaroLinkConfig.cmake include/nuvarolink/CANMsg.h include/nuvo_base/Thread.h
    include/nuvo_net/SocketClient.h)
foreach(program IN LISTS programs)
  list(APPEND required bin/${program}.exe)
endforeach()
foreach(entry IN LISTS required)
  check("EXISTS \"${root}/${entry}\"" "${zips} lacks ${entry}")
endforeach()

# Every DLL a program or DLL of the zip imports, except the system's own, lies beside it.
file(GLOB binaries ${root}/bin/*.exe ${root}/bin/*.dll)
foreach(binary IN LISTS binaries)
  execute_process(COMMAND ${OBJDUMP} -p ${binary} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  check("rc EQUAL 0" "${OBJDUMP} cannot read ${binary}")
  string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
  foreach(import IN LISTS imports)
    string(REGEX REPLACE "DLL Name: *" "" dll "${import}")
    string(STRIP "${dll}" dll)
    if(dll MATCHES "^(lib.*|Nuv.*)\\.dll$")
      check("EXISTS \"${root}/bin/${dll}\"" "${binary} imports ${dll}, which the zip lacks")
    endif()
  endforeach()
endforeach()

foreach(program IN LISTS programs)
  set(option --help)
  if(program STREQUAL "ketrionflash-cli")
    set(option --version)
  endif()
  if(program STREQUAL "ketrionflash")
    continue()  # a window: started by its own tests
  endif()
  execute_process(COMMAND ${EMULATOR} ${root}/bin/${program}.exe ${option}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  check("rc EQUAL 0" "${program}.exe from the zip does not start (${rc}):\n${out}\n${err}")
endforeach()
message(STATUS "${zips}: ${count} zip with ${programs} checked")
