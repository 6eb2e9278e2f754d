find_package(Threads REQUIRED)

# add_subsystem_library(<name> DIRS <dir>... [LIBS <lib>...] [UNBATCHED] [SKIP_BATCH <file>...])
# One static library from every C/C++ source under the given folders. With
# BATCH_LIBRARY_SOURCES the sources compile eight to a unit, unless the
# library is UNBATCHED, except those named in SKIP_BATCH (files whose
# file-local names clash with another's).
function(add_subsystem_library name)
  cmake_parse_arguments(ARG "UNBATCHED" "" "DIRS;LIBS;SKIP_BATCH" ${ARGN})
  set(sources)
  foreach(dir ${ARG_DIRS})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
      ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.c)
    list(APPEND sources ${found})
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
  target_compile_definitions(${name} PUBLIC SELVIT_BUILDING_LIBRARY KORVAN_BUILDING_LIBRARY)
  target_link_libraries(${name} PUBLIC Threads::Threads ${ARG_LIBS})
  if(BATCH_LIBRARY_SOURCES AND NOT ARG_UNBATCHED)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    list(TRANSFORM ARG_SKIP_BATCH PREPEND ${CMAKE_SOURCE_DIR}/)
    set_source_files_properties(${ARG_SKIP_BATCH} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()

# add_shared_deliverable(<name> VERSION v SOVERSION s PARTS <static>... [LIBS ...]
#                        EXPORTS <pattern>... HEADERS_DIR dir DESCRIPTION text
#                        PACKAGE <CMake package name>)
# Links the existing static parts whole into one shared library, installs it
# with its public headers and a pkg-config file. Only symbols matching EXPORTS
# leave the library.
function(add_shared_deliverable name)
  cmake_parse_arguments(ARG "" "VERSION;SOVERSION;HEADERS_DIR;DESCRIPTION;PACKAGE" "PARTS;LIBS;EXPORTS" ${ARGN})
  set(parts)
  foreach(part ${ARG_PARTS})
    if(TARGET ${part})
      list(APPEND parts ${part})
    endif()
  endforeach()
  # A shared library needs one translation unit of its own; its code comes
  # entirely from the static parts.
  set(anchor ${CMAKE_BINARY_DIR}/generated/${name}_library.c)
  file(WRITE ${anchor} "/* ${name}: assembled from its static subsystem libraries. */\n")
  add_library(${name} SHARED ${anchor})
  set_target_properties(${name} PROPERTIES
    VERSION ${ARG_VERSION} SOVERSION ${ARG_SOVERSION}
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_libraries(${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${parts}>" ${ARG_LIBS})
  # A part that another part links (mux links mxf and parsing) is still linked whole.
  foreach(part ${parts})
    set_property(TARGET ${name} PROPERTY LINK_LIBRARY_OVERRIDE_${part} WHOLE_ARCHIVE)
  endforeach()
  target_link_options(${name} PRIVATE -Wl,--no-undefined)
  # Hidden visibility alone still lets the standard library's template
  # instantiations out as weak symbols; the version script keeps them in.
  list(JOIN ARG_EXPORTS "; " globals)
  set(version_script ${CMAKE_BINARY_DIR}/generated/${name}.map)
  file(WRITE ${version_script} "{\n  global: ${globals};\n  local: *;\n};\n")
  target_link_options(${name} PRIVATE -Wl,--version-script=${version_script})
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${version_script})
  if(SANITIZE OR SANITIZE_THREAD)
    # Sanitizer runtimes resolve at load time from the executable (clang
    # links them into executables only, so the library must not demand them).
    target_link_options(${name} PRIVATE -Wl,--allow-shlib-undefined -Wl,-z,undefs)
  endif()
  install(TARGETS ${name} EXPORT ${ARG_PACKAGE}Targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/${ARG_HEADERS_DIR}
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
  install_pkg_config_file(${name} ${ARG_VERSION} "${ARG_DESCRIPTION}")
  install_cmake_package(${ARG_PACKAGE} ${name} ${ARG_VERSION})
endfunction()

# The pkg-config file finds its prefix from its own place, so a moved
# installation still works.
function(install_pkg_config_file name version description)
  file(RELATIVE_PATH PC_PREFIX_FROM_PCFILEDIR
    /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
  string(REGEX REPLACE "/$" "" PC_PREFIX_FROM_PCFILEDIR "${PC_PREFIX_FROM_PCFILEDIR}")
  set(PC_NAME ${name})
  set(PC_VERSION ${version})
  set(PC_DESCRIPTION ${description})
  configure_file(${CMAKE_SOURCE_DIR}/cmake/library.pc.in
    ${CMAKE_BINARY_DIR}/generated/${name}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/generated/${name}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()

# find_package(<package>) support: the imported target <package>::<name>,
# its config file and a version file (same major version is compatible).
function(install_cmake_package package name version)
  include(CMakePackageConfigHelpers)
  set(dir ${CMAKE_INSTALL_LIBDIR}/cmake/${package})
  install(EXPORT ${package}Targets NAMESPACE ${package}:: DESTINATION ${dir})
  set(PACKAGE_TARGETS_FILE ${package}Targets.cmake)
  configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/package-config.cmake.in
    ${CMAKE_BINARY_DIR}/generated/${package}Config.cmake INSTALL_DESTINATION ${dir})
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/generated/${package}ConfigVersion.cmake
    VERSION ${version} COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/generated/${package}Config.cmake
    ${CMAKE_BINARY_DIR}/generated/${package}ConfigVersion.cmake DESTINATION ${dir})
endfunction()
