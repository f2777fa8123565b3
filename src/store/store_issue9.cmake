# Store commands: database lifecycle, command bodies and skill files.
target_sources(zentrova_store PRIVATE
  commands/raw_request.cc
  commands/text.cc
  commands/skill_files.cc
  commands/lifecycle.cc
  commands/store_commands.cc
)

zentrova_test(store_issue9_test
  SOURCES
    commands/skill_files_test.cc
    commands/lifecycle_test.cc
    commands/store_commands_test.cc
  LIBS zentrova_store)

# The command-table rows live beside the bodies but need the application's
# dispatch, so they are a library of their own on top of both.
add_library(zentrova_store_command_rows STATIC commands/command_rows.cc)
target_link_libraries(zentrova_store_command_rows PUBLIC zentrova_store zentrova_app)
zentrova_test(store_issue9_rows_test
  SOURCES commands/command_rows_test.cc
  LIBS zentrova_store_command_rows zentrova_frontend_assets)
