#pragma once
// The plain SQLite peer of the store's benchmarks: its calls stop the
// benchmark with SQLite's own text when they fail.
#include <cstdio>
#include <cstdlib>

#include <sqlite3.h>

namespace zentrova::bench {

inline void check_sqlite(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) {
    std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

}  // namespace zentrova::bench
