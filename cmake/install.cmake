# SPDX-License-Identifier: MIT
# Installation, in three components:
#   runtime      the shared libraries: libsorvek.so (SORVEK.dll), and the C++
#                interface's libsorvek_fit.so when BUILD_SHARED_LIBS is on
#   development  the headers, static and import libraries, the libraries'
#                link names, a relocatable CMake package with a version file
#                and pkg-config files that find their prefix from their own
#                location (sorvek for the C entry, sorvek-cxx for the C++
#                interface)
#   tool         bin/sorvek-fit and its plotting module bin/sorvek-fit-plot.so
# e.g. cmake --install build/native --component runtime --prefix /opt/sorvek
include(CMakePackageConfigHelpers)

set(SORVEK_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/sorvek"
  CACHE STRING "Where sorvekConfig.cmake is installed, below the prefix")
set(SORVEK_INSTALL_PKGCONFIGDIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig"
  CACHE STRING "Where the pkg-config files are installed, below the prefix")

set(_sorvek_libraries sorvek)
set(_sorvek_headers ${PROJECT_SOURCE_DIR}/include/sorvek/sorvek.h)
set(_sorvek_pc_files sorvek)
if(SORVEK_BUILD_API)
  list(APPEND _sorvek_libraries sorvek_fit)
  list(APPEND _sorvek_headers
    ${PROJECT_SOURCE_DIR}/include/sorvek/batch.hpp
    ${PROJECT_SOURCE_DIR}/include/sorvek/fit.hpp
    ${PROJECT_SOURCE_DIR}/include/sorvek/optimum.hpp
    ${PROJECT_SOURCE_DIR}/include/sorvek/span.hpp
    ${PROJECT_SOURCE_DIR}/include/sorvek/simulate.hpp
    ${PROJECT_SOURCE_DIR}/include/sorvek/uncertainty.hpp)
  list(APPEND _sorvek_pc_files sorvek-cxx)
endif()
install(TARGETS ${_sorvek_libraries} EXPORT sorvekTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
    NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES ${_sorvek_headers}
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/sorvek COMPONENT development)
if(SORVEK_BUILD_TOOLS)
  # With a shared C++ interface, the tool finds it beside itself.
  if(BUILD_SHARED_LIBS AND NOT APPLE AND NOT WIN32)
    file(RELATIVE_PATH _libdir_from_bin "/p/${CMAKE_INSTALL_BINDIR}" "/p/${CMAKE_INSTALL_LIBDIR}")
    set_target_properties(sorvek-fit PROPERTIES
      INSTALL_RPATH "$ORIGIN/${_libdir_from_bin}")
  endif()
  install(TARGETS sorvek-fit RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
  # The plotting module, loaded by the tool from its own folder.
  install(TARGETS sorvek-fit-plot LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
endif()

install(EXPORT sorvekTargets
  NAMESPACE sorvek::
  FILE sorvekTargets.cmake
  DESTINATION ${SORVEK_INSTALL_CMAKEDIR}
  COMPONENT development)
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/sorvekConfig.cmake.in
  ${PROJECT_BINARY_DIR}/sorvekConfig.cmake
  INSTALL_DESTINATION ${SORVEK_INSTALL_CMAKEDIR})
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/sorvekConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/sorvekConfig.cmake
  ${PROJECT_BINARY_DIR}/sorvekConfigVersion.cmake
  DESTINATION ${SORVEK_INSTALL_CMAKEDIR}
  COMPONENT development)

# pkg-config: prefix=${pcfiledir}/<the way up from the .pc file's folder>,
# so the installed tree may be moved anywhere.
function(_sorvek_below_prefix var dir)
  if(IS_ABSOLUTE "${dir}")
    set(${var} "${dir}" PARENT_SCOPE)
  else()
    set(${var} "\${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()
if(IS_ABSOLUTE "${SORVEK_INSTALL_PKGCONFIGDIR}")
  set(SORVEK_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH _up "/p/${SORVEK_INSTALL_PKGCONFIGDIR}" "/p")
  string(REGEX REPLACE "/$" "" _up "${_up}")
  set(SORVEK_PC_PREFIX "\${pcfiledir}/${_up}")
endif()
_sorvek_below_prefix(SORVEK_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
_sorvek_below_prefix(SORVEK_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
foreach(pc IN LISTS _sorvek_pc_files)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in
    ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc
    DESTINATION ${SORVEK_INSTALL_PKGCONFIGDIR} COMPONENT development)
endforeach()
