# Script test: builds the Windows zip with cpack into a scratch folder, checks that it holds the
# programs, the DLLs they import (the project's and the compiler's), the import libraries, the
# public headers and the README, then unpacks it and starts each program from there under the
# emulator, with nothing but the zip's own folder to find DLLs in.
# Arguments: BUILD_DIR, WORK_DIR, CPACK, OBJDUMP, EMULATOR, PROGRAMS (comma-separated).
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})


execute_process(COMMAND ${CPACK} -G ZIP --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK_DIR}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cpack failed (${rc}):\n${out}\n${err}")
endif()
file(GLOB zips ${WORK_DIR}/*.zip)
list(LENGTH zips count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "cpack made ${count} zips: ${zips}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zips} WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot unpack ${zips}")
endif()
get_filename_component(top ${zips} NAME_WLE)
set(root ${WORK_DIR}/${top})
if(NOT IS_DIRECTORY "${root}")
  message(FATAL_ERROR "${zips} has no top folder ${top}")
endif()

string(REPLACE "," ";" programs "${PROGRAMS}")
set(required README.md lib/NuvoCore.dll.a lib/NuvoNet.dll.a lib/NuvaroLink.dll.a
    lib/cmake/NuvaroLink/NuvaroLinkConfig.cmake include/nuvarolink/CANMsg.h include/nuvo_base/Thread.h
    include/nuvo_net/SocketClient.h share/nuvocan/examples/ketrion_demo.hex
    python/nuvaro_can/__init__.py python/nuvaro_can/_paths.py python/nuvaro_can/nuvaro_sim_channels.dll)
foreach(program IN LISTS programs)
  list(APPEND required bin/${program}.exe)
endforeach()
foreach(entry IN LISTS required)
  if(NOT EXISTS "${root}/${entry}")
    message(FATAL_ERROR "${zips} lacks ${entry}")
  endif()
endforeach()

# The Python package finds NuvaroLink.dll in bin/ and python-can its entry point.
file(GLOB entry_points ${root}/python/nuvaro_can-*.dist-info/entry_points.txt)
file(READ ${root}/python/nuvaro_can/_paths.py paths)
if(NOT entry_points OR NOT paths MATCHES "\"[.][.]/[.][.]/bin\"")
  message(FATAL_ERROR "${zips}: the Python package lacks its entry point or does not look in bin/")
endif()

# Every DLL a program or DLL of the zip imports, except the system's own, lies in bin/.
file(GLOB binaries ${root}/bin/*.exe ${root}/bin/*.dll ${root}/python/nuvaro_can/*.dll)
foreach(binary IN LISTS binaries)
  execute_process(COMMAND ${OBJDUMP} -p ${binary} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} cannot read ${binary}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
  foreach(import IN LISTS imports)
    string(REGEX REPLACE "DLL Name: *" "" dll "${import}")
    string(STRIP "${dll}" dll)
    if(dll MATCHES "^(lib.*|Nuv.*)\\.dll$")
      if(NOT EXISTS "${root}/bin/${dll}")
        message(FATAL_ERROR "${binary} imports ${dll}, which the zip lacks")
      endif()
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
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${program}.exe from the zip does not start (${rc}):\n${out}\n${err}")
  endif()
endforeach()
message(STATUS "${zips}: ${count} zip with ${programs} checked")
