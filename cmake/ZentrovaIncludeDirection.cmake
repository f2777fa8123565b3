# Includes run one way: src/app -> src/commands/<family> ->
# src/commands/coding_agents -> src/commands/kit, engines (src/store, ...),
# src/shell -> src/base; libs/ need nothing of src/. The rules are checked in
# order and each file answers to every rule whose folder holds it.
# The PDF package's callers (src/, tests/ and its WebAssembly module) include only its
# door, libs/pdf_kestrel/include/pdf_kestrel/, never a header private to its build.
# Run with `cmake -DROOT=<checkout> -P` (a test) and at configure time; a file
# that includes upward fails either.
#   folder              may not include
set(_zentrova_include_rules
  "src/commands|app/"
  "src/commands/coding_agents|commands/agent/,commands/ai/,commands/browser/,commands/columnar/,commands/files/,commands/harness/,commands/mcp/,commands/pdf/,commands/secrets/,commands/store/,commands/updater/,commands/window/"
  "src/store|app/,commands/"
  "src/columnar|app/,commands/"
  "src/shell|app/,commands/,store/"
  "src/base|app/,commands/,store/,shell/"
  "libs|app/,commands/,store/,shell/,base/")

# The quoted includes of the C++ files below the folders (relative to root), as
# "file|header" entries in `out`.
function(_zentrova_quoted_includes root out)
  set(globs "")
  foreach(folder IN LISTS ARGN)
    list(APPEND globs "${root}/${folder}/*.h" "${root}/${folder}/*.cc" "${root}/${folder}/*.hpp" "${root}/${folder}/*.cpp")
  endforeach()
  file(GLOB_RECURSE sources ${globs})
  set(entries "")
  foreach(source IN LISTS sources)
    if(source MATCHES "/node_modules/")
      continue()
    endif()
    file(RELATIVE_PATH rel "${root}" "${source}")
    file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
      list(APPEND entries "${rel}|${header}")
    endforeach()
  endforeach()
  set(${out} "${entries}" PARENT_SCOPE)
endfunction()

function(zentrova_check_include_direction root)
  set(offences "")
  foreach(rule IN LISTS _zentrova_include_rules)
    string(REPLACE "|" ";" parts "${rule}")
    list(GET parts 0 folder)
    list(GET parts 1 forbidden)
    string(REPLACE "," ";" forbidden "${forbidden}")
    _zentrova_quoted_includes("${root}" entries "${folder}")
    foreach(entry IN LISTS entries)
      string(REPLACE "|" ";" parts "${entry}")
      list(GET parts 1 header)
      foreach(prefix IN LISTS forbidden)
        if(header MATCHES "^${prefix}")
          list(GET parts 0 rel)
          list(APPEND offences "${rel}: #include \"${header}\"")
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(offences)
    list(JOIN offences "\n  " text)
    message(FATAL_ERROR "includes that run upward:\n  ${text}")
  endif()
  zentrova_check_pdf_kestrel_door("${root}")
endfunction()

function(zentrova_check_pdf_kestrel_door root)
  set(door "${root}/libs/pdf_kestrel/include")
  set(offences "")
  _zentrova_quoted_includes("${root}" entries src tests libs/pdf_kestrel/wasm)
  foreach(entry IN LISTS entries)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 1 header)
    if(NOT header MATCHES "^(pdf_kestrel|fonts)/")
      continue()
    endif()
    if(NOT header MATCHES "^pdf_kestrel/[^/]+$" OR NOT EXISTS "${door}/${header}")
      list(GET parts 0 rel)
      list(APPEND offences "${rel}: #include \"${header}\"")
    endif()
  endforeach()
  if(offences)
    list(JOIN offences "\n  " text)
    message(FATAL_ERROR "includes past the PDF package's door (libs/pdf_kestrel/include/pdf_kestrel/):\n  ${text}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED ROOT)
  zentrova_check_include_direction("${ROOT}")
endif()
