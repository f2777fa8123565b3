// Single-cell value writes per second with the change journal on: each write
// is one values:update through the mutation dispatcher with a step, so it is
// recorded (its own transaction, the journal on, the type check, canonical
// text, the upsert through the partial unique index, the operation drained
// from the journal, the commit). The peer is the same upsert of the same bytes through the SQLite
// C API, one transaction per write, on an equally configured file.
// Prints writes per second, the ratio to the peer, and the target of at
// least 2,000 writes per second.
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_run.h"
#include "sqlite_peer.h"
#include "store/localdb/database.h"
#include "store/localdb/json.h"
#include "store/localdb/mutation.h"
#include "store/localdb/registry.h"
#include "store/state/open.h"

using namespace zentrova::store;
using namespace zentrova::bench;

int main() {
  const auto dir = fresh_folder("zentrova-values-bench");
  const int kWrites = 10000;
  const int kRecords = 2000;  // writes land on existing and new cells alike

  auto db = must(open_local_database(dir / "ours.sqlite"), "open");
  must(execute_cached(db.conn, "INSERT INTO attributes (id, object, doc) VALUES ('title', NULL, ?1)",
                      {std::string_view(R"({"_id":"title","name":"Title","type":"text"})")}),
       "attribute");
  auto registry = must(open_store_db(":memory:", kRegistryMigrations), "registry");
  std::vector<std::string> texts;
  texts.reserve(kWrites);
  auto t0 = Clock::now();
  for (int i = 0; i < kWrites; ++i) {
    const std::string record = "EP" + std::to_string(i % kRecords);
    const Json args{{"record", record}, {"attribute", "title"}, {"value", "Title number " + std::to_string(i)}};
    // A step per write keeps every operation its own, as single edits are.
    must(apply_local_mutation(db, registry,
                              MutationRequest{"l0cbenchdatabase000000000000000", "values:update", args,
                                              "step-" + std::to_string(i), std::nullopt, true}),
         "values:update");
  }
  const double ours = seconds_since(t0);

  // The same rows as the peer will write them.
  for (int i = 0; i < kWrites; ++i) {
    Json doc{{"_id", "v" + std::to_string(i % kRecords)}, {"attribute", "title"},
             {"record", "EP" + std::to_string(i % kRecords)}, {"value", "Title number " + std::to_string(i)}};
    texts.push_back(must(canonical_json_text(doc), "canonical"));
  }
  sqlite3* peer = nullptr;
  check_sqlite(sqlite3_open_v2((dir / "peer.sqlite").c_str(), &peer,
                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr),
               peer, "open");
  check_sqlite(
      sqlite3_exec(peer,
                   "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; "
                   "CREATE TABLE \"values\" (id TEXT PRIMARY KEY, record TEXT NOT NULL, attribute TEXT NOT NULL, "
                   "doc TEXT NOT NULL) STRICT; "
                   "CREATE UNIQUE INDEX by_record_and_attribute ON \"values\" (record, attribute) "
                   "WHERE doc ->> '$.value.claim' IS NULL AND doc ->> '$.deletedAt' IS NULL;",
                   nullptr, nullptr, nullptr),
      peer, "schema");
  sqlite3_stmt* up = nullptr;
  check_sqlite(sqlite3_prepare_v2(peer,
                                  "INSERT INTO \"values\" (id, record, attribute, doc) VALUES (?1, ?2, ?3, ?4) "
                                  "ON CONFLICT(record, attribute) WHERE doc ->> '$.value.claim' IS NULL AND doc ->> "
                                  "'$.deletedAt' IS NULL DO UPDATE SET doc = excluded.doc",
                                  -1, &up, nullptr),
               peer, "prepare");
  t0 = Clock::now();
  for (int i = 0; i < kWrites; ++i) {
    const std::string id = "v" + std::to_string(i % kRecords), record = "EP" + std::to_string(i % kRecords);
    check_sqlite(sqlite3_exec(peer, "BEGIN DEFERRED", nullptr, nullptr, nullptr), peer, "begin");
    sqlite3_bind_text(up, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(up, 2, record.data(), static_cast<int>(record.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(up, 3, "title", 5, SQLITE_STATIC);
    sqlite3_bind_text(up, 4, texts[i].data(), static_cast<int>(texts[i].size()), SQLITE_TRANSIENT);
    check_sqlite(sqlite3_step(up), peer, "step");
    sqlite3_reset(up);
    check_sqlite(sqlite3_exec(peer, "COMMIT", nullptr, nullptr, nullptr), peer, "commit");
  }
  const double plain = seconds_since(t0);
  sqlite3_finalize(up);
  sqlite3_close(peer);

  std::printf("values:update with the journal on: %.0f writes/s (target >= 2000/s), plain upsert %.0f/s, ratio %.2f\n",
              kWrites / ours, kWrites / plain, ours / plain);
  std::filesystem::remove_all(dir);
  return 0;
}
