/*
 * Reads and writes the two tables of the settings database over a connection that the caller
 * supplies and has already migrated. Statements come from the connection's cache, so readers bind,
 * step, copy the text out and then reset. Replacing a database's optimistic inserts is the one
 * operation that spans several statements, and it runs in a transaction.
 */
#include "store/state/settings.h"

#include "store/state/open.h"

namespace zentrova::store {

// A missing key gives nullopt, while a stored empty value gives an empty string.
StoreResult<std::optional<std::string>> kv_get(Connection& conn, std::string_view key) {
  auto stmt = conn.cached("SELECT value FROM kv WHERE key = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  Statement& s = **stmt;
  SqlValue args[] = {key};
  if (auto b = s.bind_all(args); !b) return std::unexpected(b.error());
  auto row = s.step();
  if (!row) return std::unexpected(row.error());
  std::optional<std::string> out;
  if (*row) out = s.text(0);
  // The cached statement outlives this call. Resetting it ends the read, and the text has been
  // copied into out by then.
  s.reset();
  return out;
}

// One row per key: a second write takes the conflict branch and refreshes both value and
// updated_at.
StoreResult<void> kv_set(Connection& conn, std::string_view key, std::string_view value) {
  auto r = execute_cached(conn,
                          "INSERT INTO kv (key, value, updated_at) VALUES (?1, ?2, ?3)\n"
                          "         ON CONFLICT(key) DO UPDATE SET value = excluded.value, "
                          "updated_at = excluded.updated_at",
                          {key, value, now_millis()});
  if (!r) return std::unexpected(r.error());
  return {};
}

// Deleting an absent key matches no row and still succeeds.
StoreResult<void> kv_delete(Connection& conn, std::string_view key) {
  auto r = execute_cached(conn, "DELETE FROM kv WHERE key = ?1", {key});
  if (!r) return std::unexpected(r.error());
  return {};
}

StoreResult<std::vector<std::string>> optimistic_get_inserts(Connection& conn,
                                                             std::string_view database) {
  auto stmt = conn.cached("SELECT pub FROM optimistic WHERE database = ?1 AND kind = 'insert'");
  if (!stmt) return std::unexpected(stmt.error());
  Statement& s = **stmt;
  SqlValue args[] = {database};
  if (auto b = s.bind_all(args); !b) return std::unexpected(b.error());
  std::vector<std::string> out;
  for (;;) {
    auto row = s.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    out.push_back(s.text(0));
  }
  s.reset();
  return out;
}

StoreResult<void> optimistic_replace_inserts(Connection& conn, std::string_view database,
                                             const std::vector<std::string>& pubs) {
  auto tx = Transaction::begin(conn, "BEGIN DEFERRED");
  if (!tx) return std::unexpected(tx.error());
  // The filter is on database alone, so rows of either kind are removed before the new inserts go
  // in.
  if (auto r = execute_cached(conn, "DELETE FROM optimistic WHERE database = ?1", {database}); !r)
    return std::unexpected(r.error());
  // Read once, so all rows of one replacement carry the same time.
  std::int64_t now = now_millis();
  for (const auto& pub : pubs) {
    auto r = execute_cached(
        conn,
        "INSERT INTO optimistic (database, kind, pub, created_at) VALUES (?1, 'insert', ?2, ?3)",
        {database, std::string_view(pub), now});
    // Returning before commit() leaves the earlier rows in place. With {"EP3", "EP3"}, the second
    // insert breaks the primary key and the DELETE is undone too.
    if (!r) return std::unexpected(r.error());
  }
  return tx->commit();
}

}  // namespace zentrova::store
