/*
 * Creates, trashes, restores and purges local databases, each made of a registry row and the files
 * kept under the same id. Creation makes the files first and the row last; a purge deletes the row
 * first and the files after it. Trash and restore change the registry alone. Ids are checked
 * before they are used in a path for a purge or a cache drop. At start-up one more pass drops
 * outdated column caches, and then the columnar root is recorded in the state.
 */
#include "store/state/lifecycle.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "store/localdb/events.h"
#include "store/localdb/ids.h"
#include "store/localdb/json.h"
#include "store/localdb/rows.h"

namespace zentrova::store {
namespace fs = std::filesystem;

namespace {

// The statement must take the id as ?1 and the document text as ?2. The text is bound as a view,
// so it is kept in this scope until the statement has run.
StoreResult<void> insert_doc(Connection& conn, std::string_view sql, std::string_view id, const Json& doc) {
  auto text = canonical_json_text(doc);
  if (!text) return std::unexpected(text.error());
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  SqlValue values[] = {id, std::string_view(*text)};
  if (auto b = stmt->bind_all(values); !b) return b;
  return stmt->run();
}

// Both column lists are filled from one array, so the normal and the mobile view start with the
// same three columns in this order.
Json first_page_settings() {
  Json columns = Json::array();
  for (const char* c : {"title", "status", "claims"}) columns.push_back({{"id", c}});
  return {{"columns", columns},       {"filters", Json::array()},      {"expanded", false},
          {"search", ""},             {"mobileColumns", columns},      {"mobileFilters", Json::array()},
          {"mobileExpanded", false},  {"mobileSearch", ""},            {"object", "patent"}};
}

// A missing file is no failure; anything else stops the purge.
StoreResult<void> remove_if_present(const fs::path& path) {
  if (::remove(path.c_str()) != 0 && errno != ENOENT) return io_error(std::strerror(errno));
  return {};
}

// Reads PRAGMA user_version without creating, migrating or configuring.
std::optional<std::int64_t> peek_schema_version(const fs::path& path) {
  sqlite3* db = nullptr;
  std::optional<std::int64_t> version;
  // Opened read-only and without the create flag, so a missing file fails here and the version
  // stays empty.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
      version = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
  }
  // SQLite usually hands back a handle even when opening failed, so the close stands outside the
  // branch; closing null does nothing.
  sqlite3_close(db);
  return version;
}

}  // namespace

// Writes the database, its first page and the event with one shared timestamp. A failure returns
// at once and leaves the rows before it in place, so the caller must hold a transaction to undo
// them.
StoreResult<void> create_database_documents(Connection& conn, std::string_view id, std::string_view name,
                                            std::string_view org) {
  std::int64_t now = now_millis();
  Json database = {
      {"_id", id},
      {"_creationTime", now},
      {"org", org},
      {"name", name},
      {"settings", Json::object()},
      {"access", Json::array({{{"group", "org"}, {"permission", "full-access"}}})},
      {"updated_at", now},
      {"metadata",
       {{"local", true},
        {"counts", {{"patent", 0}, {"product", 0}, {"paper", 0}, {"standard", 0}}},
        {"export_versions", {{"patent", 0}, {"paper", 0}, {"standard", 0}}}}}};
  if (auto r = insert_doc(conn, "INSERT INTO databases (id, doc) VALUES (?1, ?2)", id, database); !r) return r;
  std::string page_id = new_local_id();
  Json page = {{"_id", page_id},   {"_creationTime", now},           {"database", id},
               {"org", org},       {"name", "Patents"},             {"type", "table"},
               {"settings", first_page_settings()}, {"order", 1024}, {"updated_at", now}};
  if (auto r = insert_doc(conn, "INSERT INTO pages (id, doc) VALUES (?1, ?2)", page_id, page); !r) return r;
  ActivityEventInput event{"create_database", "database", "Database created", "database", std::string(id),
                           Json::object()};
  return insert_event(conn, build_activity_event(id, org, now, event));
}

StoreResult<DatabaseEntry> create_local_database(StoreState& state, std::string_view name, std::string_view org) {
  std::string id = new_local_id();
  std::int64_t now = now_millis();
  const fs::path file = state.local_db_path(id);
  // Until its registry row is written nothing knows the id: a creation that
  // fails before then (a full disk, say) removes the files it made.
  auto discard = [&file] {
    for (const char* suffix : {"", "-wal", "-shm"}) (void)remove_if_present(file.string() + suffix);
  };
  // The connection lives only inside this lambda, so it is gone before discard removes the files.
  auto made = [&]() -> StoreResult<void> {
    auto db = open_local_database(file);
    if (!db) return std::unexpected(db.error());
    // One transaction, so a failure leaves no half-written database behind.
    auto tx = Transaction::begin(db->conn);
    if (!tx) return std::unexpected(tx.error());
    if (auto r = create_database_documents(db->conn, id, name, org); !r) return r;
    return tx->commit();
  }();
  if (!made) {
    discard();
    return std::unexpected(made.error());
  }
  DatabaseEntry entry;
  entry.id = id;
  entry.name = std::string(name);
  entry.created_at = now;
  entry.updated_at = now;
  // The registry row comes last: once it is written the database is listed, and its files are no
  // longer discarded.
  if (auto r = state.registry_upsert_database(entry); !r) {
    discard();
    return std::unexpected(r.error());
  }
  // Opens and caches the new database now, so its first command finds it open.
  auto cached = state.with_local_db(id, [](LocalDb&) -> StoreResult<void> { return {}; });
  // Only a lock failure is passed on. After another kind of failure the entry is still returned,
  // because the file and the row both exist by now.
  if (!cached && cached.error().kind == StoreError::Kind::Lock) return std::unexpected(cached.error());
  return entry;
}

// The files stay where they are, which is what lets a restore bring the database back by changing
// its row alone.
StoreResult<std::int64_t> trash_local_database(StoreState& state, std::string_view id) {
  if (auto ok = check_database_id(id); !ok) return std::unexpected(ok.error());
  return state.with_registry([&](Connection& reg) { return trash_database_row(reg, id, now_millis()); });
}

StoreResult<bool> restore_local_database(StoreState& state, std::string_view id) {
  if (auto ok = check_database_id(id); !ok) return std::unexpected(ok.error());
  return state.with_registry([&](Connection& reg) { return restore_database_row(reg, id); });
}

// The registry delete decides, under the fence, whether anything else may go. With a fence of 501
// and a row stamped 500 the result is false and the files are untouched. Without a fence no stamp
// has to match, and an id that has no row still loses its files.
StoreResult<bool> purge_local_database(StoreState& state, std::string_view id, std::optional<std::int64_t> fence) {
  if (auto ok = check_database_id(id); !ok) return std::unexpected(ok.error());
  // The map lock is held across the whole purge so no call can reopen the file
  // between the registry delete and the file removal.
  return state.with_local_db_lock(id, [&](auto forget) -> StoreResult<bool> {
    auto deleted = state.with_registry([&](Connection& reg) { return registry_delete_database(reg, id, fence); });
    if (!deleted || !*deleted) return deleted;
    forget();
    fs::path file = state.local_db_path(id);
    for (const char* suffix : {"", "-wal", "-shm"})
      if (auto r = remove_if_present(file.string() + suffix); !r) return std::unexpected(r.error());
    // Errors on the media and column folders are dropped, while one on the database files above
    // ends the purge.
    std::error_code ignored;
    fs::remove_all(state.database_media_dir(id), ignored);
    // For the id "abc" these are the folders abc, abc_paper and abc_standard. None is touched
    // while no root is recorded.
    if (const auto& root = state.columnar_root())
      for (const char* suffix : {"", "_paper", "_standard"})
        fs::remove_all(*root / (std::string(id) + suffix), ignored);
    return true;
  });
}

// Each database is purged with the folder's own stamp as its fence. One that was restored after
// the list was collected no longer matches, so it is kept and left out of the returned ids.
StoreResult<std::vector<std::string>> purge_folder(StoreState& state, std::string_view folder,
                                                   std::optional<std::int64_t> fence) {
  auto collected = state.with_registry([&](Connection& reg) { return collect_folder_purge(reg, folder, fence); });
  if (!collected) return std::unexpected(collected.error());
  std::vector<std::string> purged;
  if (!*collected) return purged;
  for (const std::string& id : (*collected)->databases) {
    auto r = purge_local_database(state, id, (*collected)->deleted_at);
    if (!r) return std::unexpected(r.error());
    if (*r) purged.push_back(id);
  }
  auto stamp = (*collected)->deleted_at;
  // The folder row goes last, so a purge that stopped at one of the databases leaves the folder in
  // place to be purged again.
  if (auto r = state.with_registry([&](Connection& reg) { return delete_folder_row(reg, folder, stamp); }); !r)
    return std::unexpected(r.error());
  return purged;
}

void complete_columnar_root(StoreState& state, const fs::path& columnar_root) {
  auto rows = state.local_db_list();
  if (rows) {
    for (const DatabaseEntry& row : *rows) {
      // Registry ids are checked again: a bad row must not name a path outside the root.
      if (!check_database_id(row.id)) continue;
      auto version = peek_schema_version(state.local_db_path(row.id));
      // A file at version 10 loses its cache and one at 11 keeps it. Without a readable version,
      // as for a missing file, the cache stays too.
      if (!version || *version >= 11) continue;
      std::error_code ignored;
      fs::remove_all(columnar_root / row.id, ignored);
    }
  }
  // Reached even when the registry could not be listed, so a failed clean-up still leaves the
  // state with its root.
  state.set_columnar_root(columnar_root);
}

std::shared_ptr<StoreState> make_store_state(const fs::path& store_root, const fs::path& columnar_root) {
  auto state = std::make_shared<StoreState>(store_root);
  complete_columnar_root(*state, columnar_root);
  return state;
}

}  // namespace zentrova::store
