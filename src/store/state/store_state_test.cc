/*
 * Tests the store's state object end to end: which files appear and when, which ids are accepted,
 * how long connections live, and how locks and poisoning behave. Calls go through StoreState into
 * its holders, and the outcome is checked by returned errors, by files on disk, or by opening a
 * file separately to read its schema version. Local database tests first add a registry row,
 * because with_local_db consults the registry before it opens or reuses anything.
 */
#include "store/state/store_state.h"

#include <atomic>
#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "store/testing/temp_dir.h"

namespace zentrova::store {
namespace {

using testing::TempDir;

class Store : public ::testing::Test {
 protected:
  // Writes only the registry row; the database file appears at the first with_local_db call. A
  // failed ASSERT leaves this helper, not the calling test.
  void register_db(const std::string& id) {
    DatabaseEntry e;
    e.id = id;
    e.name = id;
    ASSERT_TRUE(state_.registry_upsert_database(e));
  }
  // Opens a connection of its own with an empty migration list, so reading the version cannot
  // change it. Opening would create an absent file, so use this only where the file should exist.
  std::int64_t version_of(const std::filesystem::path& p) {
    auto c = open_store_db(p, {});
    EXPECT_TRUE(c);
    return schema_version(*c).value_or(-1);
  }
  TempDir dir_;
  // Built from dir_ and destroyed before it, so its connections close while the folder still
  // exists.
  StoreState state_{dir_ / "store"};
};

// The rule itself is the base library's; the store gives its failure as its own error.
TEST(CheckPathSegment, RefusesWithTheStoresIoError) {
  EXPECT_EQ(check_path_segment("A-z_09").value(), "A-z_09");
  // The whole error is compared, kind as well as message, to show that the base library's failure
  // was wrapped as an Io error.
  EXPECT_EQ(check_path_segment("a/b").error(), StoreError::io("invalid path segment: a/b"));
  EXPECT_TRUE(check_path_segment("registry"));
  EXPECT_EQ(check_database_id("registry").error(), StoreError::io("invalid path segment: registry"));
}

TEST(StoreStateNew, CreatesTheFolderRemovesTheObsoleteCorpusAndOpensNothing) {
  TempDir dir;
  std::filesystem::create_directories(dir / "store/blobs/corpus/x");
  std::filesystem::create_directories(dir / "store/blobs/patents");
  StoreState state(dir / "store");
  EXPECT_FALSE(std::filesystem::exists(dir / "store/blobs/corpus"));
  EXPECT_TRUE(std::filesystem::exists(dir / "store/blobs/patents"));
  EXPECT_FALSE(std::filesystem::exists(dir / "store/app.sqlite"));
  // The sweep looks into "local" but must not create it.
  EXPECT_FALSE(std::filesystem::exists(dir / "store/local"));
  StoreState fresh(dir / "new/nested/store");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "new/nested/store"));
}

TEST(StoreStateNew, SweepsWhatAnImportCutShortLeftAndNothingElse) {
  TempDir dir;
  const auto local = dir / "store/local";
  std::filesystem::create_directories(local);
  // The first three names contain ".sqlite.importing", side files included, and must go.
  // "d1.sqlite-wal" belongs to a finished database and must stay.
  for (const char* name : {"d1.sqlite.importing", "d1.sqlite.importing-wal", "d1.sqlite.importing-journal",
                           "d1.sqlite", "d1.sqlite-wal", "registry.sqlite", "notes.txt"})
    std::ofstream(local / name) << "x";
  StoreState state(dir / "store");
  std::set<std::string> left;
  for (const auto& f : std::filesystem::directory_iterator(local)) left.insert(f.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{"d1.sqlite", "d1.sqlite-wal", "registry.sqlite", "notes.txt"}));
}

TEST_F(Store, FilesAppearOnFirstUse) {
  auto store = dir_ / "store";
  // Each id fails before a lock is taken, so not even the registry is opened. "registry" is well
  // formed but reserved.
  for (std::string_view bad : {"..", "a/b", "registry", ""}) {
    auto r = state_.with_local_db(bad, [](LocalDb&) -> StoreResult<int> { return 1; });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "invalid path segment: " + std::string(bad));
  }
  EXPECT_FALSE(std::filesystem::exists(store / "local")) << "an invalid id opens nothing";
  EXPECT_FALSE(std::filesystem::exists(store / "app.sqlite"));

  ASSERT_EQ(state_.app_kv_get("k").value(), std::nullopt);
  // kAppMigrations has two entries, so first use brings the file to version 2.
  EXPECT_EQ(version_of(store / "app.sqlite"), 2);
  EXPECT_FALSE(std::filesystem::exists(store / "local"));

  // The id is well formed, so this call gets as far as the registry and creates that file, then
  // stops before opening a database.
  auto unknown = state_.with_local_db("l0cnothere", [](LocalDb&) -> StoreResult<int> { return 1; });
  EXPECT_EQ(unknown.error(), StoreError::io("unknown local database: l0cnothere"));
  EXPECT_EQ(version_of(store / "local/registry.sqlite"), 4);
  EXPECT_FALSE(std::filesystem::exists(store / "local/l0cnothere.sqlite"));
}

TEST_F(Store, OnlyTheRegistryDecidesWhichDatabasesExist) {
  // A stray file of that name is no database until the registry lists it.
  auto stray = open_local_database(state_.local_db_path("stray"));
  // Created by calling open_local_database directly, which leaves no registry row.
  ASSERT_TRUE(stray);
  auto r = state_.with_local_db("stray", [](LocalDb&) -> StoreResult<int> { return 1; });
  EXPECT_EQ(r.error(), StoreError::io("unknown local database: stray"));

  register_db("d1");
  // Trashing keeps the row, so the registry still knows the id and the database can be opened for
  // the first time afterwards.
  ASSERT_TRUE(state_.with_registry([](Connection& reg) { return trash_database_row(reg, "d1", 5); }));
  auto v = state_.with_local_db("d1", [](LocalDb& db) { return schema_version(db.conn); });
  ASSERT_TRUE(v) << v.error().display();
  EXPECT_EQ(*v, 12) << "a trashed database still answers";
  EXPECT_TRUE(std::filesystem::exists(dir_ / "store/local/d1.sqlite"));

  // Purged from the registry: the cached connection no longer answers either.
  ASSERT_TRUE(state_.with_registry([](Connection& reg) { return registry_delete_database(reg, "d1", std::nullopt); }));
  // The map still holds the open connection for d1, but the registry is asked before the map on
  // every call, so the cached entry is never reached.
  auto gone = state_.with_local_db("d1", [](LocalDb&) -> StoreResult<int> { return 1; });
  EXPECT_EQ(gone.error(), StoreError::io("unknown local database: d1"));
}

TEST_F(Store, TheConnectionIsOpenedOnceAndKept) {
  register_db("d1");
  // A TEMP table is visible only to the connection that created it and vanishes when that closes,
  // which makes it a marker for one particular connection.
  ASSERT_TRUE(state_.with_local_db("d1", [](LocalDb& db) {
    return db.conn.exec("CREATE TEMP TABLE marker (x INTEGER)");
  }));
  auto again = state_.with_local_db("d1", [](LocalDb& db) {
    return query_int(db.conn, "SELECT COUNT(*) FROM temp.marker", {});
  });
  ASSERT_TRUE(again) << again.error().display();
  // The table is empty, so 0 is expected. What counts is that the query finds it; on a new
  // connection it would fail.
  EXPECT_EQ(**again, 0);
}

TEST_F(Store, AnAbnormalEndPoisonsOnlyItsOwnHolder) {
  register_db("d1");
  // Returning an error ends the operation normally, so with() passes it on and leaves the holder
  // usable.
  auto failing = state_.with_local_db("d1", [](LocalDb&) -> StoreResult<int> {
    return std::unexpected(StoreError::io("plain failure"));
  });
  EXPECT_EQ(failing.error(), StoreError::io("plain failure"));
  EXPECT_TRUE(state_.with_local_db("d1", [](LocalDb&) -> StoreResult<int> { return 1; }))
      << "an error return does not poison";

  // The exception does not reach the caller: with() catches it, marks the holder and answers Lock.
  auto thrown = state_.with_local_db("d1", [](LocalDb&) -> StoreResult<int> {
    throw std::runtime_error("boom");
  });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().to_json().dump(), R"({"kind":"lock"})");
  // Nothing in the holder clears the mark, so the second call fails like the first.
  for (int i = 0; i < 2; ++i) {
    auto later = state_.with_local_db("d1", [](LocalDb&) -> StoreResult<int> { return 1; });
    EXPECT_EQ(later.error(), StoreError::lock());
  }
  // Each holder has its own mark. The registry check inside with_local_db had already returned
  // when the operation threw, so the registry is unaffected.
  EXPECT_TRUE(state_.app_kv_set("k", "v"));
  EXPECT_EQ(state_.local_db_list().value().size(), 1u);

  // An int is not a std::exception, so this takes the catch-all branch, which must poison as well.
  ASSERT_FALSE(state_.with_app_db([](Connection&) -> StoreResult<int> { throw 42; }));
  EXPECT_EQ(state_.app_kv_get("k").error(), StoreError::lock());
  EXPECT_TRUE(state_.local_db_list()) << "the registry still works";
}

TEST_F(Store, LocalOperationsOnDifferentDatabasesNeverOverlap) {
  register_db("a");
  register_db("b");
  // inside counts the operations running at this moment, and most keeps the highest count seen by
  // either thread.
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  auto work = [&](std::string id) {
    for (int i = 0; i < 20; ++i) {
      auto r = state_.with_local_db(id, [&](LocalDb& db) -> StoreResult<void> {
        int now = ++inside;
        int prev = most.load();
        // Raises most to now unless it is already as high. A failed exchange reloads prev, so the
        // loop retries against the latest value.
        while (now > prev && !most.compare_exchange_weak(prev, now)) {}
        // Summing 1 to 2000 keeps the operation busy for a while, giving the other thread a chance
        // to overlap if the lock allowed it.
        auto x = query_int(db.conn, "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c "
                                    "WHERE n < 2000) SELECT SUM(n) FROM c", {});
        // Lowered before the error check, so a failed query cannot leave the count too high.
        --inside;
        if (!x) return std::unexpected(x.error());
        return {};
      });
      ASSERT_TRUE(r) << r.error().display();
    }
  };
  std::thread ta(work, "a"), tb(work, "b");
  ta.join();
  tb.join();
  // Although the ids differ, one mutex guards the whole map and is held while the operation runs.
  // With a lock per database, this could reach 2.
  EXPECT_EQ(most.load(), 1);
}

TEST_F(Store, MutationsRunOnTheCachedDatabaseWithTheRegistry) {
  register_db("d1");
  // register_db fills only the registry, so the database's own row is added here for the rename to
  // work on.
  ASSERT_TRUE(state_.with_local_db("d1", [](LocalDb& db) {
    return db.conn.exec(R"(INSERT INTO databases (id, doc) VALUES ('d1', '{"name":"d1"}'))");
  }));
  const Json args = {{"name", "Renamed"}};
  auto r = state_.local_apply_mutation({"d1", "databases:rename", args, std::string("s"), {}, false});
  ASSERT_TRUE(r) << r.error().display();
  // The registry entry was named "d1", so the new name here shows that the mutation wrote to the
  // registry too. The query below checks the local side.
  EXPECT_EQ(state_.local_db_list().value()[0].name, "Renamed");
  // Refused by the registry check, before the mutation is run.
  auto unknown = state_.local_apply_mutation({"nope", "databases:rename", args, {}, {}, false});
  EXPECT_EQ(unknown.error(), StoreError::io("unknown local database: nope"));
  auto got = state_.local_run_query("d1", "database_get", Json::object());
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ((*got)["name"], "Renamed");
  // The id is checked first, so the null parameters are never looked at.
  EXPECT_EQ(state_.local_run_query("..", "database_get", nullptr).error(),
            StoreError::io("invalid path segment: .."));
}

TEST_F(Store, SettingsGoThroughTheirOwnHolder) {
  ASSERT_TRUE(state_.app_kv_set("theme", "dark"));
  EXPECT_EQ(state_.app_kv_get("theme").value(), "dark");
  ASSERT_TRUE(state_.app_kv_delete("theme"));
  EXPECT_EQ(state_.app_kv_get("theme").value(), std::nullopt);
  // No "d1" is registered here. In the settings database the id is only a column value, so neither
  // the path check nor the registry is involved.
  ASSERT_TRUE(state_.app_optimistic_set("d1", {"EP1"}));
  EXPECT_EQ(state_.app_optimistic_get("d1").value(), std::vector<std::string>{"EP1"});
}

}  // namespace
}  // namespace zentrova::store
