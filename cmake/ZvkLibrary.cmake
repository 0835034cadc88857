# zvk_shared_library(<name> MAP <version-script> SOURCES ... [LINKS ...] [STATIC ...])
#
# Builds one deliverable as a shared library:
#  - exported C functions are named in the version script, which gives them
#    a version node of their own so that a same-named function of another
#    library (libtirpc's rpc_call, say) can never capture a reference;
#  - calls between the deliverable's own functions bind locally
#    (-Bsymbolic-functions), so a client program cannot interpose them;
#  - static libraries compiled in (STATIC) keep their symbols to themselves.
function(zvk_shared_library name)
  cmake_parse_arguments(ARG "" "MAP" "SOURCES;LINKS;STATIC" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${ZVK_INCLUDE_DIR}
                                     PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE ZVK_BUILDING_LIBRARY)
  target_link_libraries(${name} PRIVATE ${ARG_STATIC} zvk_platform PUBLIC ${ARG_LINKS})
  target_link_options(${name} PRIVATE
    -Wl,--version-script=${ARG_MAP}
    -Wl,-Bsymbolic-functions
    -Wl,--exclude-libs,ALL)
  # Sanitizer runtimes come from the executable (clang links them there), so
  # only a plain build can insist that every symbol resolves at link time.
  if(NOT ZVK_SANITIZE AND NOT ZVK_BUILD_FUZZ)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  set_target_properties(${name} PROPERTIES LINK_DEPENDS ${ARG_MAP})
endfunction()

# zvk_test(<name> SOURCES ... LINKS ...): one GoogleTest executable; every
# case runs in a process of its own because the libraries keep process-wide
# state by design.
function(zvk_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${ZVK_INCLUDE_DIR} ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()
