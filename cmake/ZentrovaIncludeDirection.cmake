# Includes run one way: src/app -> src/commands/<family> ->
# src/commands/coding_agents -> src/commands/kit, engines (src/store, ...),
# src/shell -> src/base; libs/ need nothing of src/. The rules are checked in
# order and each file answers to every rule whose folder holds it.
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

function(zentrova_check_include_direction root)
  set(offences "")
  foreach(rule IN LISTS _zentrova_include_rules)
    string(REPLACE "|" ";" parts "${rule}")
    list(GET parts 0 folder)
    list(GET parts 1 forbidden)
    string(REPLACE "," ";" forbidden "${forbidden}")
    file(GLOB_RECURSE sources "${root}/${folder}/*.h" "${root}/${folder}/*.cc" "${root}/${folder}/*.hpp" "${root}/${folder}/*.cpp")
    foreach(source IN LISTS sources)
      if(source MATCHES "/node_modules/")
        continue()
      endif()
      file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
      foreach(line IN LISTS lines)
        foreach(prefix IN LISTS forbidden)
          if(line MATCHES "#[ \t]*include[ \t]*\"${prefix}")
            file(RELATIVE_PATH rel "${root}" "${source}")
            list(APPEND offences "${rel}: ${line}")
          endif()
        endforeach()
      endforeach()
    endforeach()
  endforeach()
  if(offences)
    list(JOIN offences "\n  " text)
    message(FATAL_ERROR "includes that run upward:\n  ${text}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED ROOT)
  zentrova_check_include_direction("${ROOT}")
endif()
