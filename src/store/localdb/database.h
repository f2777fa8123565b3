#pragma once
// A local database: one SQLite file of JSON documents, its ordered
// migrations, and the temporary change journal every connection carries.
#include <array>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "store/localdb/sqlite.h"

namespace zentrova::store {

// One open local database connection. It has no lock of its own: the store's
// holder lends it to one caller at a time.
struct LocalDb {
  Connection conn;
  // Whether this connection carries the change journal yet (see
  // ensure_change_journal).
  bool journal_installed = false;
};

extern const std::array<std::string_view, 12> kLocalMigrations;

// Opens (creating when missing) through open_store_db with kLocalMigrations
// and puts patents whose document was unreadable back to 'pending' so this
// process tries them again.
//
// The change journal is installed on first need rather than here: its thirty
// temporary triggers cost several times more than the rest of opening, and a
// connection that only answers queries never uses them. Until it is
// installed nothing is journalled, exactly as with journaling switched off.
StoreResult<LocalDb> open_local_database(const std::filesystem::path& path);

// The TEMP tables tracking and journal and the journal triggers; journaling
// starts switched off.
StoreResult<void> install_change_journal(Connection& conn);

// Installs the change journal once per connection.
StoreResult<void> ensure_change_journal(LocalDb& db);

// Switches journaling of every change on or off, installing the journal
// first. A recorded mutation turns it on through here; writing the tracking
// row directly fails loudly on a connection without the journal.
StoreResult<void> set_journaling(LocalDb& db, bool on);

// Each result row's first column, parsed as JSON, in row order.
StoreResult<Json> query_docs(Connection& conn, std::string_view sql,
                             std::initializer_list<SqlValue> params);
// Text written by `fill` into a buffer the calling thread keeps between
// calls, copied out at its final size; `fill`'s error when it fails. `fill`
// must not call it again.
StoreResult<std::string> gathered_text(const std::function<StoreResult<void>(std::string&)>& fill);
// The same list as the compact JSON text of that value (what writing
// query_docs's answer out gives, byte for byte). Stored texts already in that
// form are copied as they stand; only the others are read and written again.
StoreResult<std::string> query_docs_text(Connection& conn, std::string_view sql,
                                         std::initializer_list<SqlValue> params);

}  // namespace zentrova::store
