// Undo and redo of one large operation: a single operations:apply carrying one
// "cell" write per item (each checked against the value it expects, then
// upserted with the type check) and the final "operation" write that flips
// its state. Sizes: 1,000 items and the 4,000-item maximum of an operation.
// The peer is the bare replay: the same number of value documents rewritten
// through the SQLite C API in one transaction, no checks, on an equal file.
// Prints milliseconds, the ratio to the peer and the targets (under 50 ms for
// 1,000 items, under 200 ms for 4,000).
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_run.h"
#include "sqlite_peer.h"
#include "store/localdb/database.h"
#include "store/localdb/json.h"
#include "store/localdb/mutation.h"
#include "store/localdb/registry.h"
#include "store/state/open.h"

using namespace zentrova::store;
using namespace zentrova::bench;

namespace {

// Seeding, the apply's writes and the peer all build their keys here, so the same index gives the
// same record everywhere: 7 gives "r7".
std::string record(int i) { return "r" + std::to_string(i); }
// The seeded value and the "expect" of a cell write must match exactly, so both come from here:
// text("after", 7) is "after 7".
std::string text(const char* side, int i) { return std::string(side) + " " + std::to_string(i); }

// The apply that moves every cell from `from` to `to` and flips the operation.
Json apply_args(int items, const char* from, const char* to, const char* state) {
  Json writes = Json::array();
  // Each write names the value it expects to find, so the database must already hold the `from`
  // side for every item.
  for (int i = 0; i < items; ++i)
    writes.push_back({{"kind", "cell"},
                      {"record", record(i)},
                      {"attribute", "title"},
                      {"expect", {{"value", text(from, i)}}},
                      {"row", {{"value", text(to, i)}}}});
  // The operation goes last and expects the opposite state: moving to "undone" expects "done", and
  // moving to "done" expects "undone".
  writes.push_back({{"kind", "operation"},
                    {"id", "op"},
                    {"expect", {{"state", std::string(state) == "undone" ? "done" : "undone"}}},
                    {"doc", {{"step", "s"}, {"state", state}}}});
  return {{"writes", writes}};
}

// Seeds a new file with the "after" side, then times one undo and one redo over it. The undo time
// is returned and the redo time goes out through `redo_ms`.
double ours(const std::filesystem::path& path, int items, double& redo_ms) {
  auto db = must(open_local_database(path), "open");
  auto registry = must(open_store_db(":memory:", kRegistryMigrations), "registry");
  // The operation starts as "done" because the undo, which runs first, expects that state. The id
  // 'd1' is the one the request below names, and 'title' is the attribute of every cell.
  must(db.conn.exec(R"(INSERT INTO databases (id, doc) VALUES ('d1', '{"_id":"d1","org":"o"}');
      INSERT INTO attributes (id, doc) VALUES ('title', '{"_id":"title","name":"Title","type":"text"}');
      INSERT INTO operations (id, doc) VALUES ('op', '{"_id":"op","step":"s","state":"done"}');)"),
       "seed");
  {
    // One transaction holds all the seed rows, and it is committed before any clock starts.
    auto tx = must(Transaction::begin(db.conn), "begin");
    for (int i = 0; i < items; ++i) {
      Json doc = {{"_id", "v" + std::to_string(i)}, {"record", record(i)}, {"attribute", "title"},
                  {"value", text("after", i)}};
      // The string views bound below point into these locals, which must outlive the call.
      const std::string r = record(i), id = "v" + std::to_string(i), d = doc.dump();
      must(execute_cached(db.conn, "INSERT INTO \"values\" (id, record, attribute, doc) VALUES (?1, ?2, 'title', ?3)",
                          {std::string_view(id), std::string_view(r), std::string_view(d)}),
           "value");
    }
    must(tx.commit(), "commit");
  }
  // Both argument trees are built ahead of time, so building them is not part of the measured
  // time.
  const Json undo = apply_args(items, "after", "before", "undone");
  const Json redo = apply_args(items, "before", "after", "done");
  auto run = [&](const Json& args) {
    auto t0 = Clock::now();
    Json r = must(apply_local_mutation(db, registry, MutationRequest{"d1", "operations:apply", args, std::nullopt,
                                                                     std::nullopt, true}),
                  "apply");
    double ms = seconds_since(t0) * 1000;
    // The call can succeed and still report another status, so `must` alone is not enough. A
    // missing status reads as "" and stops the run too.
    if (r.value("status", "") != "applied") {
      std::fprintf(stderr, "apply: %s\n", r.dump().c_str());
      std::exit(1);
    }
    return ms;
  };
  // The order matters: the redo expects the "before" texts and the "undone" state that the undo
  // leaves behind.
  double undo_ms = run(undo);
  redo_ms = run(redo);
  return undo_ms;
}

double peer(const std::filesystem::path& path, int items) {
  sqlite3* db = nullptr;
  check_sqlite(sqlite3_open(path.c_str(), &db), db, "open");
  check_sqlite(sqlite3_exec(db,
                            "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                            "CREATE TABLE v (id TEXT PRIMARY KEY, record TEXT, attribute TEXT, doc TEXT);"
                            "CREATE UNIQUE INDEX v_cell ON v(record, attribute);",
                            nullptr, nullptr, nullptr),
               db, "schema");
  sqlite3_stmt* ins = nullptr;
  // The same statement serves both passes: the first inserts new rows, the second meets the same
  // ids and replaces them.
  check_sqlite(sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO v VALUES (?1, ?2, 'title', ?3)", -1, &ins, nullptr), db,
               "prepare");
  // One pass writes every row in a single transaction. Building and dumping the documents happens
  // inside it, so the timed pass includes that cost.
  auto pass = [&](const char* side) {
    check_sqlite(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    for (int i = 0; i < items; ++i) {
      const std::string id = "v" + std::to_string(i), r = record(i);
      const std::string doc = Json{{"_id", id}, {"record", r}, {"attribute", "title"}, {"value", text(side, i)}}.dump();
      sqlite3_bind_text(ins, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 2, r.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 3, doc.c_str(), -1, SQLITE_TRANSIENT);
      check_sqlite(sqlite3_step(ins), db, "insert");
      // A stepped statement must be reset before it can be bound again for the next row.
      sqlite3_reset(ins);
    }
    check_sqlite(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  };
  // This untimed pass only fills the table, so the timed one rewrites existing rows as an undo
  // does.
  pass("after");
  auto t0 = Clock::now();
  pass("before");
  double ms = seconds_since(t0) * 1000;
  // The statement has to be finalized first, since sqlite3_close refuses to close a connection
  // that still has one.
  sqlite3_finalize(ins);
  sqlite3_close(db);
  return ms;
}

}  // namespace

int main() {
  const auto dir = fresh_folder("zentrova-undo-bench");
  struct Size {
    int items;
    double target_ms;
  } sizes[] = {{1000, 50}, {4000, 200}};
  for (const auto& s : sizes) {
    double redo_ms = 0;
    // The item count in the name gives each size its own file, so the seed's fixed ids do not
    // collide with those of the previous size.
    const double undo_ms = ours(dir / ("ours-" + std::to_string(s.items) + ".sqlite"), s.items, redo_ms);
    const double peer_ms = peer(dir / ("peer-" + std::to_string(s.items) + ".sqlite"), s.items);
    // Both directions have to be under the target: with 1,000 items, an undo of 40 ms and a redo
    // of 55 ms print "missed".
    std::printf("%d items: undo %.1f ms, redo %.1f ms; peer (bare replay) %.1f ms; ratio %.1fx / %.1fx; target < %.0f ms: %s\n",
                s.items, undo_ms, redo_ms, peer_ms, undo_ms / peer_ms, redo_ms / peer_ms, s.target_ms,
                undo_ms < s.target_ms && redo_ms < s.target_ms ? "met" : "missed");
  }
  std::filesystem::remove_all(dir);
  return 0;
}
