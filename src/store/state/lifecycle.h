#pragma once
// A local database's life: created, trashed, restored, purged with every file
// it owns, and the start-up drop of column caches written by old schemas.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/localdb/registry.h"
#include "store/state/store_state.h"

namespace zentrova::store {

// The new database's own document, its first page "Patents" and its
// "create_database" activity event. Opens no transaction.
StoreResult<void> create_database_documents(Connection& conn, std::string_view id, std::string_view name,
                                            std::string_view org);

StoreResult<DatabaseEntry> create_local_database(StoreState& state, std::string_view name, std::string_view org);
// The stamp in force afterwards: the first one when it was already trashed.
StoreResult<std::int64_t> trash_local_database(StoreState& state, std::string_view id);
// True when the database went to the top level.
StoreResult<bool> restore_local_database(StoreState& state, std::string_view id);
// True when deleted; false when the fence no longer matches the row's stamp.
StoreResult<bool> purge_local_database(StoreState& state, std::string_view id, std::optional<std::int64_t> fence);
// The ids of the databases deleted with the folder.
StoreResult<std::vector<std::string>> purge_folder(StoreState& state, std::string_view folder,
                                                   std::optional<std::int64_t> fence);

// Drops <columnar root>/<id> of every registered database whose file is below
// schema version 11, then records the root. Reports nothing.
void complete_columnar_root(StoreState& state, const std::filesystem::path& columnar_root);

// The state start-up manages: the store folder <data>/store with its columnar
// root recorded (and old caches dropped). Never fails.
std::shared_ptr<StoreState> make_store_state(const std::filesystem::path& store_root,
                                             const std::filesystem::path& columnar_root);

}  // namespace zentrova::store
