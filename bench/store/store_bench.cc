// Local store speed beside plain SQLite:
//  1. opening a local database and answering a first query, against
//     sqlite3_open_v2 of the same file plus the same query through the C API;
//  2. single-row document writes with canonical text, against a plain INSERT
//     of the same bytes through the C API on an equally configured file.
// Prints each ratio (ours / peer); the target is 1.5 or less.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "bench_run.h"
#include "sqlite_peer.h"
#include "store/localdb/database.h"
#include "store/localdb/ids.h"
#include "store/localdb/json.h"

using namespace zentrova::store;
using namespace zentrova::bench;

namespace {

// Documents shaped like pages: a few scalars, settings and a small note.
std::vector<Json> make_docs(int n) {
  std::mt19937 rng(7);
  std::vector<Json> docs;
  docs.reserve(n);
  for (int i = 0; i < n; ++i) {
    Json d = Json::object();
    d["type"] = "table";
    d["name"] = "Page " + std::to_string(i);
    d["_creationTime"] = 1700000000000 + i;
    d["database"] = "l0cbenchdatabase000000000000000";
    d["org"] = "";
    d["settings"] = Json::parse(R"({"sorting":{"direction":"asc","attribute":"title"},"object":"patent",
        "filters":[{"value":"x","columnId":"country","op":"eq"}],"columns":["title","pub","date"]})");
    d["updated_at"] = 1700000000000 + static_cast<std::int64_t>(rng() % 1000);
    d["_id"] = new_local_id();
    docs.push_back(std::move(d));
  }
  return docs;
}

sqlite3* open_plain(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  check_sqlite(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr),
        db, "open");
  check_sqlite(sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr), db,
        "pragmas");
  return db;
}

}  // namespace

int main() {
  const auto dir = fresh_folder("zentrova-store-bench");

  const int kDocs = 20000;
  auto docs = make_docs(kDocs);

  // Writes: ours.
  auto ours_path = dir / "ours.sqlite";
  auto db = open_local_database(ours_path);
  if (!db) {
    std::fprintf(stderr, "open: %s\n", db.error().display().c_str());
    return 1;
  }
  std::vector<std::string> texts;
  texts.reserve(kDocs);
  auto t0 = Clock::now();
  for (const auto& d : docs) {
    auto text = canonical_json_text(d);
    if (!text) return 1;
    auto r = execute_cached(db->conn, "INSERT INTO pages (id, doc) VALUES (?1, ?2)",
                            {std::string_view(d["_id"].get_ref<const std::string&>()), std::string_view(*text)});
    if (!r) {
      std::fprintf(stderr, "insert: %s\n", r.error().display().c_str());
      return 1;
    }
    texts.push_back(std::move(*text));
  }
  double ours_write = seconds_since(t0);

  // Writes: the peer, same bytes, same table shape and settings.
  sqlite3* peer = open_plain(dir / "peer.sqlite");
  check_sqlite(sqlite3_exec(peer, "CREATE TABLE pages (id TEXT PRIMARY KEY, doc TEXT NOT NULL) STRICT", nullptr,
                     nullptr, nullptr),
        peer, "create");
  sqlite3_stmt* ins = nullptr;
  check_sqlite(sqlite3_prepare_v2(peer, "INSERT INTO pages (id, doc) VALUES (?1, ?2)", -1, &ins, nullptr), peer,
        "prepare");
  t0 = Clock::now();
  for (int i = 0; i < kDocs; ++i) {
    const auto& id = docs[i]["_id"].get_ref<const std::string&>();
    sqlite3_bind_text(ins, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 2, texts[i].data(), static_cast<int>(texts[i].size()), SQLITE_TRANSIENT);
    check_sqlite(sqlite3_step(ins), peer, "step");
    sqlite3_reset(ins);
  }
  double peer_write = seconds_since(t0);
  sqlite3_finalize(ins);
  sqlite3_close(peer);

  std::printf("document writes: ours %.0f/s, plain INSERT %.0f/s, ratio %.2f (target <= 1.5)\n",
              kDocs / ours_write, kDocs / peer_write, ours_write / peer_write);

  // Open and first query.
  db = StoreResult<LocalDb>(std::unexpected(StoreError::lock()));  // close ours
  const int kOpens = 100;
  const char* first_query = "SELECT doc FROM pages ORDER BY id LIMIT 1";
  auto ours_round = [&] {
    auto t = Clock::now();
    for (int i = 0; i < kOpens; ++i) {
      auto again = open_local_database(ours_path);
      if (!again) std::exit(1);
      auto rows = query_docs(again->conn, first_query, {});
      if (!rows || rows->empty()) std::exit(1);
    }
    return seconds_since(t);
  };
  auto peer_round = [&] {
    auto t = Clock::now();
    for (int i = 0; i < kOpens; ++i) {
      sqlite3* p = open_plain(ours_path);
      sqlite3_stmt* s = nullptr;
      check_sqlite(sqlite3_prepare_v2(p, first_query, -1, &s, nullptr), p, "prepare");
      check_sqlite(sqlite3_step(s), p, "step");
      auto parsed = Json::parse(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
      sqlite3_finalize(s);
      sqlite3_close(p);
    }
    return seconds_since(t);
  };
  // Alternating rounds, best of each, so neither side pays for the other's
  // leftovers (the write-ahead log of the first pass, cold caches).
  double ours_open = 1e9, peer_open = 1e9;
  for (int round = 0; round < 5; ++round) {
    ours_open = std::min(ours_open, ours_round());
    peer_open = std::min(peer_open, peer_round());
  }
  std::printf("open and first query: ours %.3f ms, plain open %.3f ms, ratio %.2f (target <= 1.5)\n",
              ours_open * 1000 / kOpens, peer_open * 1000 / kOpens, ours_open / peer_open);

  std::filesystem::remove_all(dir);
  return 0;
}
