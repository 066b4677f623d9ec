# nuvo_install_library(<target> INCLUDE_DIR <dir> [DESCRIPTION <text>] [DEPENDS <packages...>]
#                      [PC_REQUIRES <modules...>] [PC_REQUIRES_PRIVATE <modules...>]
#                      [PC_LIBS_PRIVATE <flags...>])
# Installs a shared library, its public headers, a CMake package config (find_package(<target>),
# link <target>::<target>) and, on Linux, a pkg-config file <target>.pc. PC_REQUIRES names the
# modules whose headers the public headers include; the rest goes into the .private fields.
include(CMakePackageConfigHelpers)

function(nuvo_install_library target)
  cmake_parse_arguments(I "" "INCLUDE_DIR;DESCRIPTION"
                        "DEPENDS;PC_REQUIRES;PC_REQUIRES_PRIVATE;PC_LIBS_PRIVATE" ${ARGN})
  if(NOT WIN32)
    # The project's libraries are installed side by side: each finds the others beside itself,
    # wherever the prefix is (Windows looks beside the program anyway).
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
  endif()
  install(TARGETS ${target} EXPORT ${target}Targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  if(I_INCLUDE_DIR)
    install(DIRECTORY ${I_INCLUDE_DIR}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  endif()
  install(EXPORT ${target}Targets NAMESPACE ${target}::
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${target})
  set(NUVO_PACKAGE ${target})
  set(NUVO_PACKAGE_DEPENDS ${I_DEPENDS})
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/PackageConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/${target}Config.cmake
    INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${target})
  write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/${target}ConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${target}Config.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/${target}ConfigVersion.cmake
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${target})
  if(NOT WIN32)
    nuvo_install_pkg_config(${target})
  endif()
endfunction()

# Writes and installs <target>.pc from the arguments parsed above (I_*). The prefix is taken
# relative to the .pc file itself, so an installed tree keeps working when it is moved.
function(nuvo_install_pkg_config target)
  set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(PC_PREFIX ${CMAKE_INSTALL_PREFIX})
    set(PC_LIBDIR ${CMAKE_INSTALL_LIBDIR})
  else()
    file(RELATIVE_PATH to_prefix /prefix/${pc_dir} /prefix)
    string(REGEX REPLACE "/$" "" to_prefix "${to_prefix}")
    set(PC_PREFIX "\${pcfiledir}/${to_prefix}")
    set(PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  endif()
  if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
    set(PC_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
  else()
    set(PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
  endif()
  set(PC_NAME ${target})
  set(PC_DESCRIPTION "${I_DESCRIPTION}")
  list(JOIN I_PC_REQUIRES " " PC_REQUIRES)
  list(JOIN I_PC_REQUIRES_PRIVATE " " PC_REQUIRES_PRIVATE)
  list(JOIN I_PC_LIBS_PRIVATE " " PC_LIBS_PRIVATE)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/PackageConfig.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${target}.pc DESTINATION ${pc_dir})
endfunction()
