/*
 * Opens a store database ready for use: it makes the parent folder, sets the connection options
 * and brings the schema up to date. The schema version lives in the file's user_version, which
 * counts the migrations already applied, so the list may only grow at its end.
 */
#include "store/state/open.h"

#include <chrono>
#include <string>
#include <system_error>

namespace zentrova::store {

StoreResult<Connection> open_store_db(const std::filesystem::path& path, MigrationList migrations) {
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return io_error(ec.message());
  }
  auto conn = Connection::open(path);
  if (!conn) return std::unexpected(conn.error());
  // Set first, so the statements below wait up to five seconds for another connection's lock.
  sqlite3_busy_timeout(conn->raw(), 5000);
  {
    // journal_mode answers with the mode now in force; it is read and ignored.
    auto stmt = conn->prepare("PRAGMA journal_mode=WAL");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto r = stmt->step(); !r) return std::unexpected(r.error());
  }
  // SQLite ignores a change of foreign_keys inside a transaction, so this has to come before the
  // migrations.
  if (auto r = conn->exec("PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON;"); !r)
    return std::unexpected(r.error());
  if (auto r = apply_migrations(*conn, migrations); !r) return std::unexpected(r.error());
  return conn;
}

StoreResult<std::int64_t> schema_version(Connection& conn) {
  auto stmt = conn.prepare("PRAGMA user_version");
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  return *row ? stmt->int64(0) : 0;
}

StoreResult<void> apply_migrations(Connection& conn, MigrationList migrations) {
  auto version = schema_version(conn);
  if (!version) return std::unexpected(version.error());
  for (std::size_t i = 0; i < migrations.size(); ++i) {
    // A file at version 2 with four migrations skips indexes 0 and 1, then runs 2 and 3 and ends
    // at version 4.
    if (static_cast<std::int64_t>(i) < *version) continue;
    auto tx = Transaction::begin(conn, "BEGIN DEFERRED");
    if (!tx) return std::unexpected(tx.error());
    if (auto r = conn.exec(migrations[i]); !r) return r;
    // The version is raised in the same transaction as its migration, so after a failure neither
    // is kept and the next open tries that step again.
    if (auto r = conn.exec("PRAGMA user_version = " + std::to_string(i + 1)); !r) return r;
    if (auto r = tx->commit(); !r) return r;
  }
  return {};
}

std::int64_t now_millis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace zentrova::store
