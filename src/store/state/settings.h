#pragma once
// The settings database "app.sqlite": text values under text keys for the
// front end, and each local database's pending optimistic inserts.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/localdb/sqlite.h"

namespace zentrova::store {

inline constexpr std::array<std::string_view, 2> kAppMigrations = {
    "CREATE TABLE kv (\n"
    "  key TEXT PRIMARY KEY,\n"
    "  value TEXT NOT NULL,\n"
    "  updated_at INTEGER NOT NULL\n"
    ") STRICT;\n"
    "CREATE TABLE optimistic (\n"
    "  database TEXT NOT NULL,\n"
    "  kind TEXT NOT NULL CHECK (kind IN ('insert', 'delete')),\n"
    "  pub TEXT NOT NULL,\n"
    "  created_at INTEGER NOT NULL,\n"
    "  PRIMARY KEY (database, kind, pub)\n"
    ") STRICT;",
    "DELETE FROM optimistic WHERE kind = 'delete';",
};

StoreResult<std::optional<std::string>> kv_get(Connection& conn, std::string_view key);
StoreResult<void> kv_set(Connection& conn, std::string_view key, std::string_view value);
StoreResult<void> kv_delete(Connection& conn, std::string_view key);

// Row order is SQLite's; callers must not rely on it.
StoreResult<std::vector<std::string>> optimistic_get_inserts(Connection& conn,
                                                             std::string_view database);
// All or nothing: a repeated publication fails and keeps the earlier rows.
StoreResult<void> optimistic_replace_inserts(Connection& conn, std::string_view database,
                                             const std::vector<std::string>& pubs);

}  // namespace zentrova::store
