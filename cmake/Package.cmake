# What an installed prefix offers other programs: the CMake package (meshfill::core) and its
# pkg-config file.
include(CMakePackageConfigHelpers)

set(MESHFILL_CMAKE_PACKAGE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/meshfill")
install(EXPORT meshfillTargets NAMESPACE meshfill:: COMPONENT devel
  DESTINATION "${MESHFILL_CMAKE_PACKAGE_DIR}")
configure_package_config_file(cmake/meshfillConfig.cmake.in
  "${CMAKE_BINARY_DIR}/cmake/meshfillConfig.cmake"
  INSTALL_DESTINATION "${MESHFILL_CMAKE_PACKAGE_DIR}")
write_basic_package_version_file("${CMAKE_BINARY_DIR}/cmake/meshfillConfigVersion.cmake"
  COMPATIBILITY SameMinorVersion)
install(FILES "${CMAKE_BINARY_DIR}/cmake/meshfillConfig.cmake"
              "${CMAKE_BINARY_DIR}/cmake/meshfillConfigVersion.cmake"
  COMPONENT devel DESTINATION "${MESHFILL_CMAKE_PACKAGE_DIR}")

# Relocatable: the prefix is found from the file's own directory, so the file is right in any
# prefix the tree is installed to (cmake --install --prefix, a package, a wheel).
set(pkgconfig_dir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
file(RELATIVE_PATH MESHFILL_PC_TO_PREFIX "/prefix/${pkgconfig_dir}" "/prefix")
string(REGEX REPLACE "/$" "" MESHFILL_PC_TO_PREFIX "${MESHFILL_PC_TO_PREFIX}")
configure_file(cmake/meshfill.pc.in "${CMAKE_BINARY_DIR}/cmake/meshfill.pc" @ONLY)
install(FILES "${CMAKE_BINARY_DIR}/cmake/meshfill.pc" COMPONENT devel
  DESTINATION "${pkgconfig_dir}")
