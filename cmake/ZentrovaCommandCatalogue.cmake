# Runs the command catalogue tool and compares its output with the committed
# frontend/src/commandTable.generated.ts (cmake -DTOOL= -DEXPECTED= -DOUTPUT= -P).
execute_process(COMMAND "${TOOL}" OUTPUT_FILE "${OUTPUT}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the command catalogue tool failed (${rc})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${OUTPUT}" "${EXPECTED}" RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "frontend/src/commandTable.generated.ts does not match the command table; regenerate it:\n"
                      "  ${TOOL} > frontend/src/commandTable.generated.ts\n"
                      "and bring frontend/src/commands.ts along (npx tsc shows what differs)")
endif()
