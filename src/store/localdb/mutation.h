#pragma once
// The one entry point for every named mutation of a local database: the
// frame around each family body (transaction, recording in the operation
// log, activity events, commit) and the dispatch of the name.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/localdb/database.h"
#include "store/localdb/events.h"

namespace zentrova::store {

// What a family body sees of the frame.
struct MutationContext {
  LocalDb& db;
  Connection& registry;
  std::string database_id;
  std::string org;                            // the database document's org, or ""
  std::int64_t time = 0;                      // T of the mutation
  bool recording = false;
  std::optional<std::string> step;            // the effective step, when recording
  std::optional<std::string> agent;
  Json result = nullptr;
  bool activity_wanted = true;                // false: the body changed nothing
  std::vector<ActivityEventInput> queued_activities;
  // Registry writes that must follow the local commit, so a rolled-back
  // mutation never leaves the registry disagreeing with the database. A
  // failure there is logged; the committed mutation still succeeds.
  std::vector<std::function<StoreResult<void>()>> after_commit;
};

struct MutationRequest {
  std::string_view database_id;
  std::string_view name;  // "pages:rename", compared byte for byte
  const Json& args;
  std::optional<std::string> step;
  std::optional<std::string> agent;
  bool silent = false;
};

StoreResult<Json> apply_local_mutation(LocalDb& db, Connection& registry, const MutationRequest& request);

// Whether "store://changed" after this mutation carries the registry flag.
bool mutation_changes_registry(std::string_view name);

// The mutation's own activity record, when its name has one.
std::optional<ActivityEventInput> own_activity(std::string_view name, const Json& args, const Json& result);

}  // namespace zentrova::store
