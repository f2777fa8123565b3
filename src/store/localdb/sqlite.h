#pragma once
// A thin owner of one SQLite connection and its prepared statements. Every
// SQLite failure comes back as a StoreError of kind sqlite carrying SQLite's
// own text.
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <sqlite3.h>

#include "store/error.h"

namespace zentrova::store {

struct Blob {
  std::span<const std::uint8_t> bytes;
};

// One bound parameter: NULL, a 64-bit integer, a text or a blob.
using SqlValue = std::variant<std::nullptr_t, std::int64_t, std::string_view, Blob>;

inline SqlValue sql_opt(const std::optional<std::string>& s) {
  if (s) return std::string_view(*s);
  return nullptr;
}
inline SqlValue sql_opt(const std::optional<std::int64_t>& v) {
  if (v) return *v;
  return nullptr;
}

class Statement {
 public:
  Statement() = default;
  Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
  Statement(Statement&& o) noexcept : stmt_(o.stmt_), db_(o.db_) { o.stmt_ = nullptr; }
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Clears earlier bindings and state, then binds the values to ?1, ?2, ...
  // The number of values must equal the statement's parameter count.
  StoreResult<void> bind_all(std::span<const SqlValue> values);
  // true when a row is ready, false when the statement is done.
  StoreResult<bool> step();
  // Runs to completion, ignoring rows.
  StoreResult<void> run();
  void reset();

  bool is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  std::int64_t int64(int col) const { return sqlite3_column_int64(stmt_, col); }
  std::optional<std::int64_t> opt_int64(int col) const;
  std::string text(int col) const;
  std::optional<std::string> opt_text(int col) const;
  // A column that must hold text; NULL or another storage class is an error.
  StoreResult<std::string> strict_text(int col) const;
  std::vector<std::uint8_t> blob(int col) const;
  int column_type(int col) const { return sqlite3_column_type(stmt_, col); }

  sqlite3_stmt* raw() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
};

class Connection {
 public:
  // Capacity of the per-connection cache of prepared statements.
  static constexpr std::size_t kStatementCacheSize = 16;

  Connection() = default;
  explicit Connection(sqlite3* db) : db_(db) {}
  Connection(Connection&& o) noexcept;
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Opens (creating when missing) for reading and writing, URI names
  // accepted, without SQLite's own mutex: the store's holders serialise use.
  static StoreResult<Connection> open(const std::filesystem::path& path);

  // Executes a batch of statements.
  StoreResult<void> exec(std::string_view sql);
  // A fresh statement, not cached.
  StoreResult<Statement> prepare(std::string_view sql);
  // A statement from the connection's cache (prepared on first use). The
  // shared handle keeps it alive while the caller uses it even if the cache
  // evicts it meanwhile.
  StoreResult<std::shared_ptr<Statement>> cached(std::string_view sql);

  std::int64_t changes() const { return sqlite3_changes64(db_); }
  StoreError last_error() const;
  sqlite3* raw() const { return db_; }
  explicit operator bool() const { return db_ != nullptr; }

 private:
  struct CacheEntry {
    std::string sql;
    std::shared_ptr<Statement> stmt;
  };
  void close();

  sqlite3* db_ = nullptr;
  std::list<CacheEntry> cache_;  // most recently used first
};

// Runs one statement through the cache with the given values; returns the
// number of changed rows.
StoreResult<std::int64_t> execute_cached(Connection& conn, std::string_view sql,
                                         std::initializer_list<SqlValue> values);
// Prepares without the cache, binds, executes; returns the changed rows.
StoreResult<std::int64_t> execute_statement(Connection& conn, std::string_view sql,
                                            std::initializer_list<SqlValue> values);
// The first row's first column as an integer (through the cache), none when
// there is no row or the column is NULL.
StoreResult<std::optional<std::int64_t>> query_int(Connection& conn, std::string_view sql,
                                                   std::initializer_list<SqlValue> values);

// Calls fn(statement) for every result row of a cached statement.
template <class F>
StoreResult<void> for_each_row(Connection& conn, std::string_view sql,
                               std::initializer_list<SqlValue> values, F&& fn) {
  auto stmt = conn.cached(sql);
  if (!stmt) return std::unexpected(stmt.error());
  Statement& s = **stmt;
  if (auto b = s.bind_all(values); !b) return b;
  for (;;) {
    auto row = s.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    fn(s);
  }
  s.reset();
  return {};
}

// Runs a fixed transaction control statement ("BEGIN", "COMMIT", ...).
// A Transaction rolls back on destruction unless committed.
class Transaction {
 public:
  static StoreResult<Transaction> begin(Connection& conn, std::string_view begin_sql = "BEGIN");
  Transaction(Transaction&& o) noexcept : conn_(o.conn_) { o.conn_ = nullptr; }
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  StoreResult<void> commit();

 private:
  explicit Transaction(Connection* conn) : conn_(conn) {}
  Connection* conn_;
};

}  // namespace zentrova::store
