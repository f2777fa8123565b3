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
