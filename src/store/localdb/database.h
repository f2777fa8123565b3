#pragma once
// A local database: one SQLite file of JSON documents, its ordered
// migrations, and the temporary change journal every connection carries.
#include <array>
#include <filesystem>
#include <initializer_list>
#include <string_view>

#include "store/localdb/sqlite.h"

namespace zentrova::store {

// One open local database connection. It has no lock of its own: the store's
// holder lends it to one caller at a time.
struct LocalDb {
  Connection conn;
};

extern const std::array<std::string_view, 12> kLocalMigrations;

// Opens (creating when missing) through open_store_db with kLocalMigrations,
// installs the change journal, and puts patents whose document was
// unreadable back to 'pending' so this process tries them again.
StoreResult<LocalDb> open_local_database(const std::filesystem::path& path);

// The TEMP tables tracking and journal and the journal triggers; journaling
// starts switched off.
StoreResult<void> install_change_journal(Connection& conn);

// Each result row's first column, parsed as JSON, in row order.
StoreResult<Json> query_docs(Connection& conn, std::string_view sql,
                             std::initializer_list<SqlValue> params);

}  // namespace zentrova::store
