#include "store/state/open.h"

#include <array>
#include <fstream>

#include <gtest/gtest.h>

#include "store/testing/temp_dir.h"

namespace zentrova::store {
namespace {

using testing::TempDir;

std::int64_t pragma(Connection& c, const std::string& name) {
  auto s = c.prepare("PRAGMA " + name);
  EXPECT_TRUE(s);
  EXPECT_TRUE(s->step().value_or(false));
  return s->int64(0);
}

std::int64_t count(Connection& c, const std::string& sql) {
  auto s = c.prepare(sql);
  EXPECT_TRUE(s) << sql;
  EXPECT_TRUE(s->step().value_or(false));
  return s->int64(0);
}

// The entries leave a trace that can be counted: one run gives user_version 3 and two rows, while
// running the second entry twice would give four rows.
constexpr std::array<std::string_view, 3> kThree = {
    "CREATE TABLE t (x INTEGER) STRICT;",
    "INSERT INTO t VALUES (1); INSERT INTO t VALUES (2);",
    "SELECT 1;",
};

TEST(OpenStoreDb, CreatesParentsAndAppliesConnectionSettings) {
  TempDir dir;
  auto path = dir / "a/b/c.sqlite";
  auto conn = open_store_db(path, kThree);
  ASSERT_TRUE(conn) << conn.error().display();
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(pragma(*conn, "user_version"), 3);
  // The timeout, synchronous level and foreign key switch belong to a connection and are not
  // stored in the file, so they must be read on the connection that open_store_db returned.
  EXPECT_EQ(pragma(*conn, "busy_timeout"), 5000);
  EXPECT_EQ(pragma(*conn, "synchronous"), 1);  // NORMAL
  EXPECT_EQ(pragma(*conn, "foreign_keys"), 1);
  auto mode = conn->prepare("PRAGMA journal_mode");
  ASSERT_TRUE(mode && mode->step().value_or(false));
  EXPECT_EQ(mode->text(0), "wal");
  EXPECT_EQ(count(*conn, "SELECT COUNT(*) FROM t"), 2);
}

TEST(OpenStoreDb, ParentThatIsAFileIsAnIoError) {
  TempDir dir;
  // The temporary stream is closed at the end of the statement, so a regular file already stands
  // where a parent folder is needed.
  std::ofstream(dir / "file") << "x";
  auto conn = open_store_db(dir / "file/db.sqlite", kThree);
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().kind, StoreError::Kind::Io);
}

TEST(OpenStoreDb, NotADatabaseIsAnSqliteError) {
  TempDir dir;
  // SQLite reads the header only when a statement first touches the file, so plain opening would
  // not notice. The content must not be empty, because SQLite takes an empty file as a new
  // database.
  std::ofstream(dir / "junk.sqlite") << std::string(4096, 'x');
  auto conn = open_store_db(dir / "junk.sqlite", kThree);
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().kind, StoreError::Kind::Sqlite);
}

TEST(ApplyMigrations, RunsOnlyTheMissingEntriesInOrder) {
  TempDir dir;
  auto path = dir / "m.sqlite";
  {
    auto conn = open_store_db(path, std::span(kThree).first(1));
    ASSERT_TRUE(conn);
    EXPECT_EQ(pragma(*conn, "user_version"), 1);
  }
  // Entries 2 and 3 run here. Running entry 1 again would fail, because t already exists.
  auto conn = open_store_db(path, kThree);
  ASSERT_TRUE(conn);
  EXPECT_EQ(pragma(*conn, "user_version"), 3);
  EXPECT_EQ(count(*conn, "SELECT COUNT(*) FROM t"), 2);
  // Already current: nothing runs again.
  ASSERT_TRUE(apply_migrations(*conn, kThree));
  EXPECT_EQ(count(*conn, "SELECT COUNT(*) FROM t"), 2);
}

TEST(ApplyMigrations, FileAheadOfTheListOpensUnchanged) {
  TempDir dir;
  auto path = dir / "ahead.sqlite";
  {
    auto conn = open_store_db(path, kThree);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->exec("PRAGMA user_version = 9"));
  }
  // This entry would fail if it were run, so a successful open shows that version 9 against a list
  // of one skips it.
  constexpr std::array<std::string_view, 1> kBroken = {"THIS IS NOT SQL"};
  auto conn = open_store_db(path, kBroken);
  ASSERT_TRUE(conn) << conn.error().display();
  EXPECT_EQ(pragma(*conn, "user_version"), 9);
}

TEST(ApplyMigrations, FailingEntryLeavesNoTraceAndIsRetriedNextOpen) {
  TempDir dir;
  auto path = dir / "fail.sqlite";
  // The second entry creates a table and then fails; neither may survive.
  constexpr std::array<std::string_view, 3> kFailing = {
      "CREATE TABLE t (x INTEGER) STRICT;",
      "CREATE TABLE half (y INTEGER); INSERT INTO missing VALUES (1);",
      "CREATE TABLE never (z INTEGER);",
  };
  auto conn = open_store_db(path, kFailing);
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().kind, StoreError::Kind::Sqlite);
  // The message must name the absent table, which proves that the INSERT failed after CREATE TABLE
  // half had already run.
  EXPECT_NE(conn.error().message.find("missing"), std::string::npos) << conn.error().message;

  // Without IF NOT EXISTS, the second entry succeeds only if the rolled back table is really gone.
  constexpr std::array<std::string_view, 3> kFixed = {
      "CREATE TABLE t (x INTEGER) STRICT;",
      "CREATE TABLE half (y INTEGER);",
      "CREATE TABLE never (z INTEGER);",
  };
  {
    // An empty list migrates nothing, so this shows the file just as the failed open left it:
    // entry 1 committed, version 1.
    auto raw = open_store_db(path, {});
    ASSERT_TRUE(raw);
    EXPECT_EQ(pragma(*raw, "user_version"), 1);
    EXPECT_EQ(count(*raw, "SELECT COUNT(*) FROM sqlite_schema WHERE name IN ('half','never')"), 0);
  }
  auto again = open_store_db(path, kFixed);
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(pragma(*again, "user_version"), 3);
}

TEST(Connection, StatementCacheKeepsSixteen) {
  auto conn = Connection::open(":memory:");
  ASSERT_TRUE(conn);
  auto first = conn->cached("SELECT 0");
  ASSERT_TRUE(first);
  EXPECT_EQ(conn->cached("SELECT 0")->get(), first->get());
  for (int i = 1; i < 16; ++i) ASSERT_TRUE(conn->cached("SELECT " + std::to_string(i)));
  EXPECT_EQ(conn->cached("SELECT 0")->get(), first->get()) << "16 fit";
  // Texts 16 to 31 are sixteen new statements, enough to push out all earlier ones.
  for (int i = 16; i < 32; ++i) ASSERT_TRUE(conn->cached("SELECT " + std::to_string(i)));
  auto again = conn->cached("SELECT 0");
  // Holding first keeps the old statement alive, so its address cannot be reused and the pointers
  // can be compared.
  EXPECT_NE(again->get(), first->get()) << "evicted and prepared anew";
  // The evicted statement is still usable by whoever holds it.
  ASSERT_TRUE((*first)->step().value_or(false));
  EXPECT_EQ((*first)->int64(0), 0);
}

TEST(Connection, ParameterCountMustMatch) {
  auto conn = Connection::open(":memory:");
  ASSERT_TRUE(conn);
  // SQLite itself treats an unbound parameter as NULL, so the mismatch has to be reported as an
  // error.
  auto r = execute_statement(*conn, "SELECT ?1, ?2", {std::int64_t{1}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, StoreError::Kind::Sqlite);
}

TEST(NowMillis, IsTheCurrentTimeInMilliseconds) {
  auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  auto now = now_millis();
  EXPECT_GE(now, before);
  EXPECT_LT(now - before, 60'000);
  EXPECT_GT(now, 1'600'000'000'000);  // milliseconds, not seconds
}

}  // namespace
}  // namespace zentrova::store
