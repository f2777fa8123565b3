# zentrova_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>])
# One GoogleTest executable; every test in it becomes its own ctest entry.
function(zentrova_test name)
  cmake_parse_arguments(ZT "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ZT_SOURCES})
  target_link_libraries(${name} PRIVATE ${ZT_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set(props ENVIRONMENT "ZENTROVA_SHARED_DATA=${ZENTROVA_SHARED_DATA}")
  if(ZT_LABELS)
    list(APPEND props LABELS "${ZT_LABELS}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
    PROPERTIES ${props})
endfunction()

# The shared test data (real PDFs, glyph lists) lies beside the checkout.
get_filename_component(ZENTROVA_SHARED_DATA "${CMAKE_SOURCE_DIR}/../shared/data" ABSOLUTE)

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
