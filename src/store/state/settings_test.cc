/*
 * Checks the settings functions against a real "app.sqlite" migrated with kAppMigrations. The
 * fixture gives each test its own folder and open connection, while the migration test opens its
 * file twice to pass from version 1 to 2. Some rows are written or counted with direct SQL,
 * because the functions themselves handle only part of what the tables can hold.
 */
#include "store/state/settings.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "store/state/open.h"
#include "store/testing/temp_dir.h"

namespace zentrova::store {
namespace {

using testing::TempDir;

class SettingsDb : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = open_store_db(dir_ / "app.sqlite", kAppMigrations);
    ASSERT_TRUE(c) << c.error().display();
    conn_ = std::move(*c);
  }
  // Sorted because the query promises no row order. A failed read is recorded and then gives an
  // empty list.
  std::vector<std::string> inserts(std::string_view db) {
    auto r = optimistic_get_inserts(conn_, db);
    EXPECT_TRUE(r);
    auto v = r.value_or(std::vector<std::string>{});
    std::sort(v.begin(), v.end());
    return v;
  }
  // Declared before conn_, so the connection is destroyed first and the folder outlives it.
  TempDir dir_;
  Connection conn_;
};

TEST_F(SettingsDb, KeyValueRoundTrip) {
  EXPECT_EQ(kv_get(conn_, "k").value(), std::nullopt);
  ASSERT_TRUE(kv_set(conn_, "k", "one"));
  ASSERT_TRUE(kv_set(conn_, "k", "two"));
  EXPECT_EQ(kv_get(conn_, "k").value(), "two");
  auto rows = conn_.prepare("SELECT COUNT(*), MIN(updated_at) FROM kv");
  ASSERT_TRUE(rows && rows->step().value_or(false));
  // Two writes to "k" must leave one row, updated in place.
  EXPECT_EQ(rows->int64(0), 1);
  EXPECT_GT(rows->int64(1), 1'600'000'000'000);
  ASSERT_TRUE(kv_delete(conn_, "k"));
  ASSERT_TRUE(kv_delete(conn_, "never-there"));
  EXPECT_EQ(kv_get(conn_, "k").value(), std::nullopt);
  // An empty key and an empty value are ordinary data, distinct from an absent key.
  ASSERT_TRUE(kv_set(conn_, "", ""));
  EXPECT_EQ(kv_get(conn_, "").value(), "");
}

TEST_F(SettingsDb, OptimisticInsertsAreReplacedWholeOrNotAtAll) {
  ASSERT_TRUE(optimistic_replace_inserts(conn_, "d1", {"EP1", "EP2"}));
  ASSERT_TRUE(optimistic_replace_inserts(conn_, "d2", {"US9"}));
  // Planted directly, since the functions write only 'insert' rows. The next check shows that the
  // getter leaves it out.
  ASSERT_TRUE(conn_.exec("INSERT INTO optimistic VALUES ('d1', 'delete', 'EP7', 0)"));
  EXPECT_EQ(inserts("d1"), (std::vector<std::string>{"EP1", "EP2"}));

  // The old rows are deleted and the first EP3 inserted before the second one collides, so finding
  // EP1 and EP2 again proves the rollback.
  auto dup = optimistic_replace_inserts(conn_, "d1", {"EP3", "EP3"});
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().kind, StoreError::Kind::Sqlite);
  EXPECT_EQ(inserts("d1"), (std::vector<std::string>{"EP1", "EP2"}));

  // An empty list clears d1 alone; d2 keeps its row.
  ASSERT_TRUE(optimistic_replace_inserts(conn_, "d1", {}));
  EXPECT_TRUE(inserts("d1").empty());
  EXPECT_EQ(inserts("d2"), (std::vector<std::string>{"US9"}));
}

TEST(SettingsMigrations, VersionOneFileGetsOnlyTheCleanUp) {
  TempDir dir;
  auto path = dir / "app.sqlite";
  {
    auto c = open_store_db(path, std::span(kAppMigrations).first(1));
    ASSERT_TRUE(c);
    // One row of each kind plus a key, so the clean-up has something to remove and something to
    // keep.
    ASSERT_TRUE(c->exec("INSERT INTO optimistic VALUES ('d', 'delete', 'EP1', 0);"
                        "INSERT INTO optimistic VALUES ('d', 'insert', 'EP2', 0);"
                        "INSERT INTO kv VALUES ('k', 'v', 0);"));
  }
  auto c = open_store_db(path, kAppMigrations);
  ASSERT_TRUE(c);
  auto v = c->prepare("PRAGMA user_version");
  ASSERT_TRUE(v && v->step().value_or(false));
  EXPECT_EQ(v->int64(0), 2);
  EXPECT_EQ(optimistic_get_inserts(*c, "d").value(), std::vector<std::string>{"EP2"});
  // Counts the table itself, because the getter would hide a surviving 'delete' row.
  auto all = c->prepare("SELECT COUNT(*) FROM optimistic");
  ASSERT_TRUE(all && all->step().value_or(false));
  EXPECT_EQ(all->int64(0), 1);
  EXPECT_EQ(kv_get(*c, "k").value(), "v");
}

}  // namespace
}  // namespace zentrova::store
