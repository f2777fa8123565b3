# Media, the queries of media, notes, agents and events, undo and redo.
target_sources(zentrova_store PRIVATE
  localdb/media.cc
  localdb/queries_media.cc
  localdb/operations.cc
)

zentrova_test(store_issue8_test
  SOURCES
    localdb/media_test.cc
    localdb/queries_media_test.cc
    localdb/operations_test.cc
    localdb/crash_safety_test.cc
  LIBS zentrova_store)
