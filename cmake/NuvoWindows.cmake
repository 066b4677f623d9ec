# Windows builds: every program and DLL goes to one folder, so programs find the project's DLLs
# and the compiler's run-time DLLs beside them (also when run under Wine).
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)

# The compiler's own DLLs (C++ library, GCC support, threads), copied there once at configure time.
set(_runtime_dlls libstdc++-6.dll libwinpthread-1.dll)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  list(APPEND _runtime_dlls libgcc_s_seh-1.dll)
else()
  list(APPEND _runtime_dlls libgcc_s_dw2-1.dll)
endif()
set(NUVO_RUNTIME_DLLS "")
foreach(_dll IN LISTS _runtime_dlls)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_dll}
                  OUTPUT_VARIABLE _path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${_path}" OR NOT EXISTS "${_path}")
    # The thread library sits with the target's libraries, not the compiler's.
    find_file(_found_${_dll} ${_dll} PATHS /usr/${NUVO_MINGW_TRIPLE}/lib /usr/${NUVO_MINGW_TRIPLE}/bin
              NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    set(_path ${_found_${_dll}})
  endif()
  if(NOT EXISTS "${_path}")
    message(FATAL_ERROR "Compiler run-time DLL ${_dll} not found")
  endif()
  file(COPY ${_path} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  list(APPEND NUVO_RUNTIME_DLLS ${_path})
endforeach()

# The libraries keep their own names: NuvoCore.dll with the import library NuvoCore.dll.a.
set(CMAKE_SHARED_LIBRARY_PREFIX "")
set(CMAKE_IMPORT_LIBRARY_PREFIX "")
