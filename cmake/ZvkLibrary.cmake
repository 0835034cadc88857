include(GNUInstallDirs)

# Where installed files find each other: libraries next to one another,
# programs in bin/ beside lib/ (or the multiarch library directory).
file(RELATIVE_PATH ZVK_BIN_TO_LIB ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set(ZVK_INSTALL_PROGRAM_RPATH "$ORIGIN/${ZVK_BIN_TO_LIB}")
set(ZVK_INSTALL_LIBRARY_RPATH "$ORIGIN")
# The public headers are installed under include/zvk; users compile with
# -I<prefix>/include/zvk, so the headers include each other as in the tree.
set(ZVK_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/zvk)
set(ZVK_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/zvk)
# The path from <libdir>/pkgconfig back to the prefix, so that the .pc files
# work wherever the tree is installed (cmake --install --prefix ...).
file(RELATIVE_PATH ZVK_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" ZVK_PC_TO_PREFIX "${ZVK_PC_TO_PREFIX}")

# zvk_pkg_config(<name> LIBS <-l...> [REQUIRES ...] [REQUIRES_PRIVATE ...]
#                [LIBS_PRIVATE ...] [DESCRIPTION text])
# Writes <name>.pc into the build tree and installs it. Used by
# zvk_shared_library(); a static library the package ships calls it itself.
function(zvk_pkg_config name)
  cmake_parse_arguments(ARG "" "DESCRIPTION" "LIBS;REQUIRES;REQUIRES_PRIVATE;LIBS_PRIVATE" ${ARGN})
  if(NOT ARG_DESCRIPTION)
    set(ARG_DESCRIPTION "ZVK client library ${name}")
  endif()
  list(JOIN ARG_REQUIRES " " requires)
  list(JOIN ARG_REQUIRES_PRIVATE " " requires_private)
  list(JOIN ARG_LIBS " " libs)
  list(JOIN ARG_LIBS_PRIVATE " " libs_private)
  set(pc "prefix=\${pcfiledir}/${ZVK_PC_TO_PREFIX}\n")
  string(APPEND pc "libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}\n")
  string(APPEND pc "includedir=\${prefix}/${ZVK_INSTALL_INCLUDEDIR}\n\n")
  string(APPEND pc "Name: ${name}\nDescription: ${ARG_DESCRIPTION}\nVersion: ${zvk_client_VERSION}\n")
  if(requires)
    string(APPEND pc "Requires: ${requires}\n")
  endif()
  if(requires_private)
    string(APPEND pc "Requires.private: ${requires_private}\n")
  endif()
  string(APPEND pc "Libs: -L\${libdir} ${libs}\n")
  if(libs_private)
    string(APPEND pc "Libs.private: ${libs_private}\n")
  endif()
  string(APPEND pc "Cflags: -I\${includedir}\n")
  file(WRITE ${PROJECT_BINARY_DIR}/pkgconfig/${name}.pc "${pc}")
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${name}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()

# zvk_shared_library(<name> [PLUGIN] MAP <version-script> SOURCES ... [LINKS ...]
#                    [STATIC ...] [REQUIRES ...] [DESCRIPTION text])
#
# Builds one deliverable as a shared library:
#  - exported C functions are named in the version script, which gives them
#    a version node of their own so that a same-named function of another
#    library (libtirpc's rpc_call, say) can never capture a reference;
#  - calls between the deliverable's own functions bind locally
#    (-Bsymbolic-functions), so a client program cannot interpose them;
#  - static libraries compiled in (STATIC) keep their symbols to themselves.
# and installs it:
#  - lib<name>.so -> lib<name>.so.<major> -> lib<name>.so.<version>, with
#    RUNPATH $ORIGIN, exported as zvk::<name> in the CMake package;
#  - <name>.pc: Requires names the libraries of LINKS whose headers the
#    library's header include/<name>.h includes (REQUIRES overrides the
#    choice), Requires.private the rest of LINKS.
# A PLUGIN is loaded with dlopen by its file name: lib<name>.so without a
# version, installed beside the libraries, with neither a .pc file nor a
# place in the CMake package.
# The public headers themselves are installed from include/ as a whole.
function(zvk_shared_library name)
  cmake_parse_arguments(ARG "PLUGIN" "MAP;DESCRIPTION" "SOURCES;LINKS;STATIC;REQUIRES" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${ZVK_INCLUDE_DIR}>
                                            $<INSTALL_INTERFACE:${ZVK_INSTALL_INCLUDEDIR}>
                                     PRIVATE ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE ZVK_BUILDING_LIBRARY)
  target_link_libraries(${name} PRIVATE ${ARG_STATIC} zvk_platform PUBLIC ${ARG_LINKS})
  target_link_options(${name} PRIVATE
    -Wl,--version-script=${ARG_MAP}
    -Wl,-Bsymbolic-functions
    -Wl,--exclude-libs,ALL)
  # Sanitizer runtimes come from the executable (clang links them there), so
  # only a plain build can insist that every symbol resolves at link time.
  if(NOT ZVK_SANITIZE AND NOT ZVK_TSAN AND NOT ZVK_BUILD_FUZZ)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  set_target_properties(${name} PROPERTIES LINK_DEPENDS ${ARG_MAP}
    INSTALL_RPATH "${ZVK_INSTALL_LIBRARY_RPATH}")
  if(ARG_PLUGIN)
    install(TARGETS ${name} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
    return()
  endif()
  set_target_properties(${name} PROPERTIES
    VERSION ${zvk_client_VERSION}
    SOVERSION ${zvk_client_VERSION_MAJOR})

  install(TARGETS ${name} EXPORT zvkTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

  # pkg-config: a library whose header includes another library's header
  # requires it; the package's other libraries it links are private
  # requirements. (Libraries from outside the package that a header needs
  # are named with REQUIRES, by their pkg-config names.)
  set(included "")
  if(NOT ARG_REQUIRES AND EXISTS ${ZVK_INCLUDE_DIR}/${name}.h)
    file(STRINGS ${ZVK_INCLUDE_DIR}/${name}.h lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\\.h\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE ".*\"([^\"/]+)\\.h\".*" "\\1" header "${line}")
      list(APPEND included ${header})
    endforeach()
  endif()
  set(requires ${ARG_REQUIRES})
  set(private "")
  foreach(link IN LISTS ARG_LINKS)
    if(NOT TARGET ${link})
      continue()
    endif()
    get_target_property(type ${link} TYPE)
    get_target_property(imported ${link} IMPORTED)
    if(NOT type STREQUAL "SHARED_LIBRARY" OR imported OR link IN_LIST requires)
      continue()
    endif()
    if(link IN_LIST included)
      list(APPEND requires ${link})
    else()
      list(APPEND private ${link})
    endif()
  endforeach()
  zvk_pkg_config(${name} LIBS -l${name} REQUIRES ${requires} REQUIRES_PRIVATE ${private}
                 DESCRIPTION "${ARG_DESCRIPTION}")
endfunction()

# zvk_program(<name> SOURCES ... [LINKS ...]): a program the package installs
# into bin/; it finds the libraries in the installed lib/ directory.
function(zvk_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS})
  set_target_properties(${name} PROPERTIES INSTALL_RPATH "${ZVK_INSTALL_PROGRAM_RPATH}")
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# zvk_test(<name> SOURCES ... LINKS ...): one GoogleTest executable; every
# case runs in a process of its own because the libraries keep process-wide
# state by design.
function(zvk_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${ZVK_INCLUDE_DIR} ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} GTest::gtest GTest::gtest_main GTest::gmock)
  # Labelled with the executable's name, so that a run can pick suites
  # (ctest -L), as scripts/test.sh does for the ThreadSanitizer build.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 LABELS ${name})
endfunction()

# zvk_objects_of(<out-objects> <out-links> <target>...): for a program that
# carries the project's libraries inside it, the object files of the given
# project libraries and of every project library they link (shared, static
# or object libraries, each once), and the libraries from outside the
# project they need (linked as usual). The object files of a shared library
# are the ones it is linked from, so nothing is compiled twice. A library
# whose every source file another one already compiles (the string helpers
# that zkrm32 exports and other libraries carry a copy of) is left out, so
# that no symbol is defined twice.
function(zvk_objects_of out_objects out_links)
  set(targets "")
  set(links "")
  set(seen "")
  set(queue ${ARGN})
  while(queue)
    list(POP_FRONT queue item)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    if(NOT TARGET ${item})
      list(APPEND links ${item})
      continue()
    endif()
    get_target_property(type ${item} TYPE)
    get_target_property(imported ${item} IMPORTED)
    if(imported OR type STREQUAL "INTERFACE_LIBRARY")
      list(APPEND links ${item})
      continue()
    endif()
    list(APPEND targets ${item})
    get_target_property(sources ${item} SOURCES)
    get_target_property(dir ${item} SOURCE_DIR)
    set(files "")
    foreach(source IN LISTS sources)
      if(source MATCHES "^\\$<TARGET_OBJECTS:(.*)>$")
        list(APPEND queue ${CMAKE_MATCH_1})
      elseif(NOT source MATCHES "^\\$<")
        get_filename_component(file ${source} ABSOLUTE BASE_DIR ${dir})
        list(APPEND files ${file})
      endif()
    endforeach()
    set(files_${item} ${files})
    list(LENGTH files count)
    list(APPEND counted "${count}:${item}")
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(deps ${item} ${property})
      if(deps)
        list(APPEND queue ${deps})
      endif()
    endforeach()
  endwhile()
  # The libraries with the most source files first.
  list(SORT counted COMPARE NATURAL ORDER DESCENDING)
  set(objects "")
  set(compiled "")
  foreach(entry IN LISTS counted)
    string(REGEX REPLACE "^[0-9]+:" "" item "${entry}")
    set(fresh FALSE)
    foreach(file IN LISTS files_${item})
      if(NOT file IN_LIST compiled)
        set(fresh TRUE)
      endif()
    endforeach()
    if(fresh)
      list(APPEND objects $<TARGET_OBJECTS:${item}>)
      list(APPEND compiled ${files_${item}})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES links)
  set(${out_objects} ${objects} PARENT_SCOPE)
  set(${out_links} ${links} PARENT_SCOPE)
endfunction()
