/*
 * Wraps SQLite's C interface in move-only owners that report failure as values. A Connection owns
 * the database handle and a list of shared prepared statements; a Statement owns one compiled
 * query and lends out columns of its current row. The free helpers follow one path: fetch or
 * prepare a statement, bind, step, then reset or drop it. A cached handle is the same object for
 * the same SQL text, so finish with it before that text is asked for again. Transaction sends its
 * control statements through Connection::exec.
 */
#include "store/localdb/sqlite.h"

#include <utility>

namespace zentrova::store {
namespace {

// SQLite keeps the message of the most recent call on the handle, so read it before making another
// call on that handle. A null handle means the open call could not even allocate one.
StoreError error_of(sqlite3* db) {
  return StoreError::sqlite(db ? sqlite3_errmsg(db) : "out of memory");
}

}  // namespace

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    if (stmt_) sqlite3_finalize(stmt_);
    // The old statement is finalised first, and the source is left null so that its destructor has
    // nothing to finalise.
    stmt_ = std::exchange(o.stmt_, nullptr);
    db_ = o.db_;
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  // sqlite3_reset rewinds the statement but keeps its bindings, so they need clearing separately.
  sqlite3_clear_bindings(stmt_);
}

StoreResult<void> Statement::bind_all(std::span<const SqlValue> values) {
  reset();
  int expected = sqlite3_bind_parameter_count(stmt_);
  // SQLite would read an unbound parameter as NULL without complaint, so a mismatch is refused
  // here. The count is the highest parameter number, not the number of uses: a query with ?1, ?2
  // and ?3 that mentions ?3 twice expects three values.
  if (expected != static_cast<int>(values.size())) {
    return std::unexpected(StoreError::sqlite("wrong number of parameters: expected " +
                                              std::to_string(expected) + ", got " +
                                              std::to_string(values.size())));
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Parameters are numbered from 1, while the column getters below count from 0.
    int pos = static_cast<int>(i) + 1;
    int rc = std::visit(
        [&](const auto& v) -> int {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, std::nullptr_t>) {
            return sqlite3_bind_null(stmt_, pos);
          } else if constexpr (std::is_same_v<V, std::int64_t>) {
            return sqlite3_bind_int64(stmt_, pos, v);
          } else if constexpr (std::is_same_v<V, std::string_view>) {
            // A default string_view has no data pointer; SQLite would bind
            // that as NULL instead of the empty text.
            return sqlite3_bind_text64(stmt_, pos, v.data() ? v.data() : "", v.size(),
                                       SQLITE_TRANSIENT, SQLITE_UTF8);
          } else {
            // An empty span may have no data pointer, which SQLite would bind
            // as NULL rather than as an empty blob.
            if (v.bytes.empty()) return sqlite3_bind_zeroblob(stmt_, pos, 0);
            // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, as for text above, so
            // the caller's views need to live only until bind_all returns.
            return sqlite3_bind_blob64(stmt_, pos, v.bytes.data(), v.bytes.size(),
                                       SQLITE_TRANSIENT);
          }
        },
        values[i]);
    if (rc != SQLITE_OK) return std::unexpected(error_of(db_));
  }
  return {};
}

StoreResult<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The message is copied before the reset, which is itself a call on the same connection. The
  // reset leaves a cached statement ready for its next user.
  auto err = error_of(db_);
  sqlite3_reset(stmt_);
  return std::unexpected(std::move(err));
}

StoreResult<void> Statement::run() {
  for (;;) {
    auto r = step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return {};
  }
}

std::optional<std::int64_t> Statement::opt_int64(int col) const {
  // A NULL column reads as 0 through int64, so the null test is what tells the two apart.
  if (is_null(col)) return std::nullopt;
  return int64(col);
}

std::string Statement::text(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  if (!p) return {};
  // The byte count is asked for after sqlite3_column_text, since that call may convert the value
  // and change its length. Using the count also keeps text with embedded zero bytes whole.
  return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}

std::optional<std::string> Statement::opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return text(col);
}

StoreResult<std::string> Statement::strict_text(int col) const {
  // The type has to be read before text(), which would turn an integer 42 into "42" and hide the
  // mismatch.
  int type = sqlite3_column_type(stmt_, col);
  if (type != SQLITE_TEXT) {
    return std::unexpected(StoreError::sqlite(
        "invalid column type " +
        std::string(type == SQLITE_NULL ? "Null" : type == SQLITE_INTEGER ? "Integer"
                                                : type == SQLITE_FLOAT   ? "Real"
                                                                         : "Blob") +
        " at index " + std::to_string(col) + ", expected text"));
  }
  return text(col);
}

std::vector<std::uint8_t> Statement::blob(int col) const {
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, col));
  int n = sqlite3_column_bytes(stmt_, col);
  // SQLite returns a null pointer for a zero-length blob as well as for NULL, so both come back as
  // an empty vector.
  if (!p || n <= 0) return {};
  return std::vector<std::uint8_t>(p, p + n);
}

Connection::Connection(Connection&& o) noexcept
    : db_(std::exchange(o.db_, nullptr)), cache_(std::move(o.cache_)) {}

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    close();
    db_ = std::exchange(o.db_, nullptr);
    // The cached statements were compiled against the moved handle and have to travel with it.
    cache_ = std::move(o.cache_);
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
  // Dropping the cache first finalises the statements nobody else holds, before their connection
  // is closed.
  cache_.clear();
  if (db_) {
    // sqlite3_close_v2 defers the close until statements still held by
    // callers are finalised.
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

StoreResult<Connection> Connection::open(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle. It carries the message, so that is copied
    // first, and it must be closed all the same.
    auto err = error_of(db);
    sqlite3_close_v2(db);
    return std::unexpected(std::move(err));
  }
  // Later failures return extended codes, so comparing one with a primary code needs the low byte
  // only.
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

StoreError Connection::last_error() const { return error_of(db_); }

StoreResult<void> Connection::exec(std::string_view sql) {
  // sqlite3_exec needs a terminated string, which a string_view does not promise.
  std::string text(sql);
  char* msg = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    // The message belongs to SQLite's allocator, so it is copied before being freed.
    std::string m = msg ? msg : sqlite3_errmsg(db_);
    sqlite3_free(msg);
    return std::unexpected(StoreError::sqlite(std::move(m)));
  }
  return {};
}

StoreResult<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                              SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db_));
  // Blank or comment-only SQL compiles successfully to no statement at all.
  if (!stmt) return std::unexpected(StoreError::sqlite("empty statement"));
  return Statement(stmt, db_);
}

StoreResult<std::shared_ptr<Statement>> Connection::cached(std::string_view sql) {
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    if (it->sql == sql) {
      // A hit moves to the front, which keeps the list in order of last use; splice relinks the
      // node without copying it.
      cache_.splice(cache_.begin(), cache_, it);
      return cache_.front().stmt;
    }
  }
  auto stmt = prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  auto shared = std::make_shared<Statement>(std::move(*stmt));
  cache_.push_front({std::string(sql), shared});
  // The new entry is already at the front, so the 17th insertion drops the least recently used
  // one.
  if (cache_.size() > kStatementCacheSize) cache_.pop_back();
  return shared;
}

StoreResult<std::int64_t> execute_cached(Connection& conn, std::string_view sql,
                                         std::initializer_list<SqlValue> values) {
  auto stmt = conn.cached(sql);
  if (!stmt) return std::unexpected(stmt.error());
  Statement& s = **stmt;
  if (auto b = s.bind_all(values); !b) return std::unexpected(b.error());
  auto r = s.run();
  // Reset comes before the error check so that the shared statement is released on both outcomes.
  s.reset();
  if (!r) return std::unexpected(r.error());
  return conn.changes();
}

StoreResult<std::int64_t> execute_statement(Connection& conn, std::string_view sql,
                                            std::initializer_list<SqlValue> values) {
  auto stmt = conn.prepare(sql);
  // This statement is finalised on return, so it needs no reset.
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind_all(values); !b) return std::unexpected(b.error());
  if (auto r = stmt->run(); !r) return std::unexpected(r.error());
  return conn.changes();
}

StoreResult<std::optional<std::int64_t>> query_int(Connection& conn, std::string_view sql,
                                                   std::initializer_list<SqlValue> values) {
  auto stmt = conn.cached(sql);
  if (!stmt) return std::unexpected(stmt.error());
  Statement& s = **stmt;
  if (auto b = s.bind_all(values); !b) return std::unexpected(b.error());
  auto row = s.step();
  if (!row) return std::unexpected(row.error());
  std::optional<std::int64_t> out;
  if (*row) out = s.opt_int64(0);
  // The value is taken before the reset, which discards the row. Without the reset a SELECT
  // stopped after one row would hold its read open.
  s.reset();
  return out;
}

StoreResult<Transaction> Transaction::begin(Connection& conn, std::string_view begin_sql) {
  if (auto r = conn.exec(begin_sql); !r) return std::unexpected(r.error());
  // The transaction keeps a pointer, so the Connection must stay in place and outlive it.
  return Transaction(&conn);
}

Transaction::~Transaction() {
  if (conn_) (void)conn_->exec("ROLLBACK");
}

StoreResult<void> Transaction::commit() {
  // Giving up the pointer first stops the destructor from rolling back again. It also means commit
  // may be called once only. A COMMIT that fails, for instance because the database is busy, can
  // leave the transaction open, hence the explicit ROLLBACK.
  Connection* c = std::exchange(conn_, nullptr);
  if (auto r = c->exec("COMMIT"); !r) {
    (void)c->exec("ROLLBACK");
    return r;
  }
  return {};
}

}  // namespace zentrova::store
