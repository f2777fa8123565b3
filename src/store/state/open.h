#pragma once
// Every SQLite file of the store is opened the same way and brought up to its
// schema by an ordered list of migrations.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "store/localdb/sqlite.h"

namespace zentrova::store {

// Entry i (from 0) is schema version i + 1, kept in PRAGMA user_version. A
// withdrawn migration keeps its place as "SELECT 1;".
using MigrationList = std::span<const std::string_view>;

// Creates missing parent folders, opens the file (created when absent) with a
// 5 s busy timeout, WAL, synchronous NORMAL and foreign keys on, then applies
// the migrations. Nothing stays open on failure.
StoreResult<Connection> open_store_db(const std::filesystem::path& path, MigrationList migrations);

// Runs, in order, each entry whose version is above the file's, each in its own
// transaction. A failing entry is rolled back and returned; earlier ones stay.
// A file at or above the list's version is left alone.
StoreResult<void> apply_migrations(Connection& conn, MigrationList migrations);

// The file's PRAGMA user_version.
StoreResult<std::int64_t> schema_version(Connection& conn);

// The store's one clock: whole UTC milliseconds since 1970-01-01.
std::int64_t now_millis();

}  // namespace zentrova::store
