# zentrova_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>])
# (the label "serial" runs the program's tests with no other test beside them)
# GoogleTest tests; every test in the sources becomes its own ctest entry,
# named Suite.Case. The sources compile as the object library <name>, so a
# folder may still give <name> definitions, include folders and dependencies;
# the object libraries of one folder with the same labels link into one
# executable, which saves a link step per test file.
#
# A `*_test.cc` under a folder that registers tests, which no zentrova_test of
# that folder names, joins the folder's program by itself (see
# _zentrova_test_unnamed below): a new test file needs no edit here unless it
# wants libraries the folder's other tests do not link, or other labels.
function(zentrova_test name)
  cmake_parse_arguments(ZT "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_library(${name} OBJECT ${ZT_SOURCES})
  target_link_libraries(${name} PUBLIC ${ZT_LIBS} GTest::gtest GTest::gmock zentrova_test_common)
  _zentrova_test_optimize(${name})
  _zentrova_test_precompiled(${name})
  file(RELATIVE_PATH folder "${CMAKE_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  string(MAKE_C_IDENTIFIER "tests_${folder}" group)
  if(ZT_LABELS)
    list(JOIN ZT_LABELS "_" labels)
    string(MAKE_C_IDENTIFIER "${group}_${labels}" group)
  endif()
  if(NOT TARGET ${group})
    add_executable(${group})
    target_link_libraries(${group} PRIVATE zentrova_test_main)
    set(props ENVIRONMENT "ZENTROVA_SHARED_DATA=${ZENTROVA_SHARED_DATA}")
    # A program labelled "serial" measures the processor time its own work takes,
    # which other tests' load inflates: ctest runs its tests with nothing beside them.
    # (Before the labels: the discovery writes a list value unquoted, so what
    # follows LABELS is read as its labels.)
    if("serial" IN_LIST ZT_LABELS)
      list(APPEND props RUN_SERIAL TRUE)
    endif()
    if(ZT_LABELS)
      list(APPEND props LABELS "${ZT_LABELS}")
    endif()
    # GoogleTest's skips are reported as skips: the discovery gives every test
    # SKIP_REGULAR_EXPRESSION "[  SKIPPED ]".
    gtest_discover_tests(${group}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
      PROPERTIES ${props})
  endif()
  target_link_libraries(${group} PRIVATE ${name})

  # What the folder's unnamed test files need: its named files, the libraries
  # its tests link, and its program without labels (else the first one).
  foreach(source ${ZT_SOURCES})
    get_filename_component(source "${source}" ABSOLUTE)
    set_property(DIRECTORY APPEND PROPERTY ZENTROVA_TEST_NAMED "${source}")
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY ZENTROVA_TEST_LIBS ${ZT_LIBS})
  get_property(default_group DIRECTORY PROPERTY ZENTROVA_TEST_GROUP)
  if(NOT default_group)
    set_property(DIRECTORY PROPERTY ZENTROVA_TEST_GROUP ${group})
    cmake_language(DEFER CALL _zentrova_test_unnamed)
  elseif(NOT ZT_LABELS)
    set_property(DIRECTORY PROPERTY ZENTROVA_TEST_GROUP ${group})
  endif()
endfunction()

# Run at the end of a folder that registered tests: every `*_test.cc` under it
# (but not under a sub-folder with a CMakeLists.txt of its own, which answers
# for its files) that no zentrova_test named compiles into the folder's program.
function(_zentrova_test_unnamed)
  get_property(named DIRECTORY PROPERTY ZENTROVA_TEST_NAMED)
  get_property(libs DIRECTORY PROPERTY ZENTROVA_TEST_LIBS)
  get_property(group DIRECTORY PROPERTY ZENTROVA_TEST_GROUP)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc")
  set(unnamed "")
  foreach(file ${found})
    if(file IN_LIST named OR file MATCHES "/node_modules/")
      continue()
    endif()
    get_filename_component(dir "${file}" DIRECTORY)
    set(own_folder "")
    while(NOT dir STREQUAL CMAKE_CURRENT_SOURCE_DIR)
      if(EXISTS "${dir}/CMakeLists.txt")
        set(own_folder "${dir}")
        break()
      endif()
      get_filename_component(dir "${dir}" DIRECTORY)
    endwhile()
    if(NOT own_folder)
      list(APPEND unnamed "${file}")
    endif()
  endforeach()
  if(unnamed)
    list(REMOVE_DUPLICATES libs)
    add_library(${group}_unnamed OBJECT ${unnamed})
    target_link_libraries(${group}_unnamed PUBLIC ${libs} GTest::gtest GTest::gmock zentrova_test_common)
    _zentrova_test_optimize(${group}_unnamed)
    _zentrova_test_precompiled(${group}_unnamed)
    target_link_libraries(${group} PRIVATE ${group}_unnamed)
  endif()
endfunction()

# The test files themselves (the GoogleTest cases, not the libraries they test, which keep
# the build type's flags) compile with ZENTROVA_TEST_OPTIMIZE in optimised builds: -O2 spends
# most of a test file's compile time optimising the large bodies the assertion macros expand
# to, code that runs once, while -Og takes about half as long and keeps backtraces and a
# debugger's view of the test exact. Empty: the build type's level.
set(ZENTROVA_TEST_OPTIMIZE "-Og" CACHE STRING "Optimisation of the test files in optimised builds (empty: the build type's)")
function(_zentrova_test_optimize target)
  if(ZENTROVA_TEST_OPTIMIZE AND CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release|MinSizeRel)$")
    target_compile_options(${target} PRIVATE ${ZENTROVA_TEST_OPTIMIZE})
  endif()
endfunction()

# The headers nearly every test file reads, GoogleTest and GoogleMock above all, nlohmann-json and the standard
# library's common ones beside them, are parsed once into a precompiled header that every test target reads in
# place of the text: that parse is a sixth of a test batch's processor time on average, up to a half of a light
# batch's. The compiler takes the header only where the flags and macros it was made with are the file's, so
# every test file compiles with the same ones: the build type's, ZENTROVA_TEST_OPTIMIZE's, GoogleTest's, and
# -pthread, which GTK's flags bring to some test targets and not to others (GoogleTest runs on threads either
# way). A target whose flags part from them still builds, reading the headers itself, and -Winvalid-pch (CMake
# adds it) says so in the build's output. Off, each file reads the headers itself.
option(ZENTROVA_TEST_PCH "Test files read the headers they share from one precompiled header" ON)
if(ZENTROVA_TEST_PCH)
  add_library(zentrova_test_pch OBJECT "${CMAKE_SOURCE_DIR}/tests/support/gtest/precompiled.cc")
  target_link_libraries(zentrova_test_pch PRIVATE GTest::gtest GTest::gmock)
  _zentrova_test_optimize(zentrova_test_pch)
  target_compile_options(zentrova_test_pch PRIVATE -pthread)
  target_precompile_headers(zentrova_test_pch PRIVATE
    <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp>
    <algorithm> <array> <chrono> <cstdint> <expected> <filesystem> <functional> <map> <memory> <optional>
    <set> <span> <string> <string_view> <thread> <unordered_map> <utility> <variant> <vector>)
endif()
function(_zentrova_test_precompiled target)
  if(ZENTROVA_TEST_PCH)
    target_precompile_headers(${target} REUSE_FROM zentrova_test_pch)
    target_compile_options(${target} PRIVATE -pthread)
  endif()
endfunction()

# What every test executable shares: its main, which keeps HOME and the XDG
# folders inside the build folder; ZENTROVA_MISSING() (missing.h) for a test
# that misses a package; the deadline that bounds a hang (hang_limit.h).
set(ZENTROVA_TEST_HOME "${CMAKE_BINARY_DIR}/test-home")
file(MAKE_DIRECTORY "${ZENTROVA_TEST_HOME}/data" "${ZENTROVA_TEST_HOME}/config" "${ZENTROVA_TEST_HOME}/cache"
     "${ZENTROVA_TEST_HOME}/state")
add_library(zentrova_test_common INTERFACE)
target_include_directories(zentrova_test_common INTERFACE "${CMAKE_SOURCE_DIR}/tests/support/gtest")
add_library(zentrova_test_main STATIC "${CMAKE_SOURCE_DIR}/tests/support/gtest/main.cc")
target_compile_definitions(zentrova_test_main PRIVATE ZENTROVA_TEST_HOME="${ZENTROVA_TEST_HOME}")
target_link_libraries(zentrova_test_main PUBLIC GTest::gtest)

# The shared test data (real PDFs, glyph lists) lies beside the checkout. A
# linked git worktree may live elsewhere; its data then lies beside the main
# checkout, the folder that holds the common git folder.
get_filename_component(_zentrova_shared_data "${CMAKE_SOURCE_DIR}/../shared/data" ABSOLUTE)
if(NOT IS_DIRECTORY "${_zentrova_shared_data}")
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --path-format=absolute --git-common-dir
                    WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}" OUTPUT_VARIABLE _zentrova_git_common
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _zentrova_git_result)
    if(_zentrova_git_result EQUAL 0 AND IS_DIRECTORY "${_zentrova_git_common}/../../shared/data")
      get_filename_component(_zentrova_shared_data "${_zentrova_git_common}/../../shared/data" ABSOLUTE)
    endif()
  endif()
endif()
set(ZENTROVA_SHARED_DATA "${_zentrova_shared_data}" CACHE PATH "The shared test files (real PDFs, glyph lists)")

# zentrova_benchmark(<name> SOURCES <files...> LIBS <targets...>)
# A benchmark program, built by `make bench` (the `benchmarks` target), not by default.
function(zentrova_benchmark name)
  cmake_parse_arguments(ZB "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} EXCLUDE_FROM_ALL ${ZB_SOURCES})
  target_link_libraries(${name} PRIVATE ${ZB_LIBS})
  add_dependencies(benchmarks ${name})
endfunction()

# zentrova_pdf_benchmark(<name> SOURCES <files...> LIBS <libs...> [PDFK] [SHARED_DATA])
# A PDF benchmark: PDFK runs the developer tool beside the peers (it is built
# first and its path is PDFK_BIN); SHARED_DATA passes the shared test files'
# folder as ZENTROVA_SHARED_DATA.
function(zentrova_pdf_benchmark name)
  cmake_parse_arguments(ZP "PDFK;SHARED_DATA" "" "SOURCES;LIBS" ${ARGN})
  zentrova_benchmark(${name} SOURCES ${ZP_SOURCES} LIBS ${ZP_LIBS})
  if(ZP_PDFK AND TARGET pdfk)
    add_dependencies(${name} pdfk)
    target_compile_definitions(${name} PRIVATE PDFK_BIN="$<TARGET_FILE:pdfk>")
  endif()
  if(ZP_SHARED_DATA)
    target_compile_definitions(${name} PRIVATE ZENTROVA_SHARED_DATA="${ZENTROVA_SHARED_DATA}")
  endif()
endfunction()

# zentrova_embedded_assets(<target> DIR <folder> FUNCTION <name> [DEPENDS <files or targets...>])
# A static library whose function `zentrova::shell::<name>()` returns the table
# of every file under <folder>, brotli-compressed into the program.
function(zentrova_embedded_assets target)
  cmake_parse_arguments(ZE "" "DIR;FUNCTION" "DEPENDS" ${ARGN})
  set(out_cc "${CMAKE_CURRENT_BINARY_DIR}/${target}.cc")
  set(out_bin "${CMAKE_CURRENT_BINARY_DIR}/${target}.bin")
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS "${ZE_DIR}/*")
  add_custom_command(
    OUTPUT "${out_cc}" "${out_bin}"
    COMMAND zentrova_embed_assets "${ZE_DIR}" "${out_cc}" "${out_bin}" ${ZE_FUNCTION}
    DEPENDS zentrova_embed_assets ${inputs} ${ZE_DEPENDS}
    COMMENT "Embedding ${ZE_DIR}"
    VERBATIM)
  add_library(${target} STATIC "${out_cc}")
  target_link_libraries(${target} PUBLIC zentrova_shell)
endfunction()

# Adds every sub-folder of the current folder that has a CMakeLists.txt, in
# name order: each is one component's part of a shared folder.
macro(zentrova_add_component_folders)
  file(GLOB _zentrova_children LIST_DIRECTORIES true RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT _zentrova_children)
  foreach(_zentrova_child ${_zentrova_children})
    if(IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${_zentrova_child}" AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${_zentrova_child}/CMakeLists.txt")
      add_subdirectory(${_zentrova_child})
    endif()
  endforeach()
endmacro()
