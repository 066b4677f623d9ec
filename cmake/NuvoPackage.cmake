# The Windows package: `cpack -G ZIP` in a Windows build zips the installed tree (programs and
# DLLs with the compiler's run-time DLLs beside them in bin/, import libraries and package
# files in lib/, public headers in include/, README at the top).
if(NOT WIN32)
  return()
endif()
install(FILES ${NUVO_RUNTIME_DLLS} DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
foreach(licence LICENSE LICENSE.txt COPYING)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${licence})
    install(FILES ${PROJECT_SOURCE_DIR}/${licence} DESTINATION .)
  endif()
endforeach()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "NuvoCan")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "KetrionFlash, NuvaroLink, NuvoCore and NuvoNet for Windows")
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_SYSTEM_NAME win32)
endif()
include(CPack)

# The zip holds what a user and a developer need; the check builds it into a scratch folder.
set(_programs "")
foreach(_program ketrionflash-cli nuvaro-dump nuvaro-send nuvaro-sim ketrionflash)
  if(TARGET ${_program})
    list(APPEND _programs ${_program})
  endif()
endforeach()
if(NUVO_BUILD_TESTS AND TARGET ketrionflash-cli AND TARGET nuvaro-dump)
  string(REPLACE ";" "," _programs "${_programs}")
  add_test(NAME windows_zip_contents
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} -DWORK_DIR=${PROJECT_BINARY_DIR}/zip-check
            -DCPACK=${CMAKE_CPACK_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
            -DPROGRAMS=${_programs} -P ${CMAKE_CURRENT_LIST_DIR}/PackageCheck.cmake)
  set_tests_properties(windows_zip_contents PROPERTIES LABELS package TIMEOUT 300)
endif()
