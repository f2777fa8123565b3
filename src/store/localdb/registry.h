#pragma once
// The registry "registry.sqlite": every local database of this computer with
// its folder, pin mark, record counts, times and trash stamp; the folders; and
// the tags with the databases they mark. Every call runs on the registry
// connection under the registry lock.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/localdb/sqlite.h"

namespace zentrova::store {

extern const std::array<std::string_view, 4> kRegistryMigrations;

struct RecordCounts {
  std::int64_t patent = 0;
  std::int64_t product = 0;
  std::int64_t paper = 0;
  std::int64_t standard = 0;
  Json to_json() const;
  bool operator==(const RecordCounts&) const = default;
};

struct DatabaseEntry {
  std::string id;
  std::string name;
  bool pinned = false;
  RecordCounts counts;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::string> parent;
  std::optional<std::int64_t> deleted_at;
  // Optional keys are left out when absent, never written as null.
  Json to_json() const;
};

struct FolderEntry {
  std::string id;
  std::string name;
  std::optional<std::string> parent;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> deleted_at;
  Json to_json() const;
};

struct TagEntry {
  std::string id;
  std::string name;
  std::string color;
  std::vector<std::string> databases;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  Json to_json() const;
};

// What a folder purge deletes: the folder's own stamp and the databases that
// were trashed with it (the rest of the subtree has been detached).
struct FolderPurge {
  std::optional<std::int64_t> deleted_at;
  std::vector<std::string> databases;
};

// Newest first; trashed rows included.
StoreResult<std::vector<DatabaseEntry>> list_databases(Connection& reg);
StoreResult<std::vector<FolderEntry>> list_folders(Connection& reg);
StoreResult<std::vector<TagEntry>> list_tags(Connection& reg);

// Inserts, or refreshes name, counts and updated_at of an existing row; the
// folder, pin mark, creation time and trash stamp of a stored row are kept.
StoreResult<void> upsert_database_row(Connection& reg, const DatabaseEntry& entry);
StoreResult<bool> registry_has_database(Connection& reg, std::string_view id);
// The row's stamp: none when there is no row, an empty optional inside when live.
StoreResult<std::optional<std::optional<std::int64_t>>> registry_database_deleted_at(
    Connection& reg, std::string_view id);
// Deletes the row when no fence is given or the row's stamp equals it; true
// when the row was deleted or there was nothing to delete.
StoreResult<bool> registry_delete_database(Connection& reg, std::string_view id,
                                           std::optional<std::int64_t> fence);

StoreResult<std::int64_t> trash_database_row(Connection& reg, std::string_view id, std::int64_t now);
StoreResult<bool> restore_database_row(Connection& reg, std::string_view id);
StoreResult<void> move_database_row(Connection& reg, std::string_view id,
                                    const std::optional<std::string>& target);

StoreResult<FolderEntry> insert_folder(Connection& reg, std::string_view name,
                                       const std::optional<std::string>& parent);
StoreResult<void> rename_folder_row(Connection& reg, std::string_view id, std::string_view name);
StoreResult<void> move_folder_row(Connection& reg, std::string_view id,
                                  const std::optional<std::string>& target);
StoreResult<std::int64_t> trash_folder_row(Connection& reg, std::string_view id, std::int64_t now);
StoreResult<bool> restore_folder_row(Connection& reg, std::string_view id);
StoreResult<std::optional<FolderPurge>> collect_folder_purge(Connection& reg, std::string_view id,
                                                             std::optional<std::int64_t> fence);
StoreResult<void> delete_folder_row(Connection& reg, std::string_view id,
                                    std::optional<std::int64_t> fence);

StoreResult<TagEntry> insert_tag(Connection& reg, std::string_view name, std::string_view color);
StoreResult<void> update_tag_row(Connection& reg, std::string_view id,
                                 const std::optional<std::string>& name,
                                 const std::optional<std::string>& color);
StoreResult<void> delete_tag_row(Connection& reg, std::string_view id);
StoreResult<void> replace_database_tags(Connection& reg, std::string_view database,
                                        const std::vector<std::string>& tags);

}  // namespace zentrova::store
