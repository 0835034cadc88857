# Installs what the libraries share and the CMake package. Included by the
# top-level CMakeLists.txt after every library has been added: the package
# exports every library that zvk_shared_library() registered (zvk::<name>).
include(CMakePackageConfigHelpers)

# The version macros of the public header follow the project's version.
file(STRINGS ${ZVK_INCLUDE_DIR}/zvk_version.h zvk_version_lines REGEX "#define ZVK_VERSION_(MAJOR|MINOR|PATCH) ")
set(zvk_header_version "")
foreach(part MAJOR MINOR PATCH)
  string(REGEX MATCH "ZVK_VERSION_${part} ([0-9]+)" _ "${zvk_version_lines}")
  list(APPEND zvk_header_version ${CMAKE_MATCH_1})
endforeach()
list(JOIN zvk_header_version "." zvk_header_version)
if(NOT zvk_header_version VERSION_EQUAL zvk_client_VERSION)
  message(FATAL_ERROR "zvk_version.h says ${zvk_header_version}, the project ${zvk_client_VERSION}")
endif()

# The public headers: C headers of the libraries and the container
# library's C++ headers (rpcem/).
install(DIRECTORY ${ZVK_INCLUDE_DIR}/ DESTINATION ${ZVK_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")

install(EXPORT zvkTargets NAMESPACE zvk:: DESTINATION ${ZVK_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/zvkConfig.cmake.in
  ${PROJECT_BINARY_DIR}/zvkConfig.cmake INSTALL_DESTINATION ${ZVK_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zvkConfigVersion.cmake
  VERSION ${zvk_client_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zvkConfig.cmake ${PROJECT_BINARY_DIR}/zvkConfigVersion.cmake
  DESTINATION ${ZVK_INSTALL_CMAKEDIR})
