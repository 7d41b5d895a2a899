# The CMake package installed with the SDK (the dev component):
# find_package(qzfractal) in <prefix>/lib/cmake/qzfractal.
include(CMakePackageConfigHelpers)
set(qz_package_dir "${CMAKE_INSTALL_LIBDIR}/cmake/qzfractal")
configure_package_config_file(cmake/sdk/qzfractalConfig.cmake.in
  "${PROJECT_BINARY_DIR}/sdk/qzfractalConfig.cmake" INSTALL_DESTINATION "${qz_package_dir}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/sdk/qzfractalConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}" COMPATIBILITY SameMajorVersion)
install(EXPORT qzfractalTargets NAMESPACE qzfractal:: DESTINATION "${qz_package_dir}" COMPONENT dev)
install(FILES
    "${PROJECT_BINARY_DIR}/sdk/qzfractalConfig.cmake"
    "${PROJECT_BINARY_DIR}/sdk/qzfractalConfigVersion.cmake"
    cmake/sdk/qzfractalShader.cmake
    cmake/sdk/exports.def.in
    cmake/sdk/exports.map.in
  DESTINATION "${qz_package_dir}" COMPONENT dev)
