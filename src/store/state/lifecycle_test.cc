/*
 * Runs the life of a local database against real files in a temporary folder: creation and its
 * failure, trash and restore, purges with and without a fence, folder purges and the start-up
 * cache drop. The fixture gives each test its own store and columnar root. Most tests create
 * databases through the public functions, then compare the registry listing with what is on disk,
 * since the two have to agree after each step.
 */
#include "store/state/lifecycle.h"

#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "store/testing/temp_dir.h"

namespace zentrova::store {
namespace {
namespace fs = std::filesystem;

// Makes the parent folders as well, and truncates a file that already exists.
void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

class LifecycleTest : public ::testing::Test {
 protected:
  // Without a recorded root a purge would skip the column folders, and the checks on them would
  // fail.
  void SetUp() override { state_.set_columnar_root(columnar_); }

  DatabaseEntry create() {
    auto e = create_local_database(state_, "Prior art", "org-1");
    EXPECT_TRUE(e) << e.error().display();
    // On failure the test goes on with an empty entry; the expectation above has already recorded
    // the error.
    return e.value_or(DatabaseEntry{});
  }
  // Every file a database owns, so a purge can be checked for each one.
  std::vector<fs::path> owned_files(const std::string& id) {
    std::vector<fs::path> files = {state_.local_db_path(id)};
    for (const char* s : {"-wal", "-shm"}) files.push_back(state_.local_db_path(id).string() + s);
    files.push_back(state_.database_media_dir(id) / "k.pdf");
    for (const char* s : {"", "_paper", "_standard"}) files.push_back(columnar_ / (id + s) / "index.col");
    // Only missing files are made up. Writing over the real database would destroy it while the
    // state may still have it open.
    for (const auto& f : files)
      if (!fs::exists(f)) touch(f);
    return files;
  }

  // The order of these members matters: the two below build their paths from tmp_ when they are
  // initialised, and tmp_ is destroyed after them.
  testing::TempDir tmp_;
  fs::path columnar_ = tmp_ / "columnar";
  StoreState state_{tmp_ / "store"};
};

TEST_F(LifecycleTest, CreateRegistersAFreshDatabaseWithItsFirstDocuments) {
  DatabaseEntry e = create();
  EXPECT_FALSE(e.pinned);
  EXPECT_EQ(e.counts, RecordCounts{});
  EXPECT_FALSE(e.parent);
  EXPECT_FALSE(e.deleted_at);
  EXPECT_EQ(e.created_at, e.updated_at);
  auto listed = state_.local_db_list();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().id, e.id);

  // Each query yields a single value, so the result is one string per table. Index 2 of the page's
  // columns is the third of title, status and claims, which gives "Patents:claims".
  auto docs = state_.with_local_db(e.id, [](LocalDb& db) -> StoreResult<std::vector<std::string>> {
    std::vector<std::string> out;
    for (const char* sql : {"SELECT json_extract(doc, '$.name') FROM databases",
                            "SELECT json_extract(doc, '$.name') || ':' || json_extract(doc, '$.settings.columns[2].id') "
                            "FROM pages",
                            "SELECT count(*) FROM events"}) {
      auto st = db.conn.prepare(sql);
      if (!st) return std::unexpected(st.error());
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      out.push_back(st->text(0));
    }
    return out;
  });
  ASSERT_TRUE(docs) << docs.error().display();
  EXPECT_EQ(*docs, (std::vector<std::string>{"Prior art", "Patents:claims", "1"}));
}

// A creation that cannot write its file (a full disk; here a file-size
// limit of zero) fails and leaves no file the registry does not know.
TEST_F(LifecycleTest, AFailedCreationRemovesTheFileItMade) {
  create();  // the registry is in place before the disk fills
  auto files = [&] {
    std::set<std::string> names;
    for (const auto& f : fs::directory_iterator(state_.local_db_path("x").parent_path()))
      names.insert(f.path().filename().string());
    return names;
  };
  // Taken after the first creation, so the registry's files and those of the first database count
  // as known.
  const auto before = files();
  struct sigaction ignore {}, old {};
  // By default SIGXFSZ ends the process when a write passes the size limit. Ignored, it lets the
  // write fail with an error that the creation can return.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &old);
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  rlimit full = limit;
  // Only the soft limit is lowered; the hard one stays, so the old value can be set again without
  // privileges.
  full.rlim_cur = 0;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
  // The limit and the signal handler are put back before the result is asserted, so a failed
  // assertion does not carry them into later tests.
  auto failed = create_local_database(state_, "Full", "org-1");
  ::setrlimit(RLIMIT_FSIZE, &limit);
  ::sigaction(SIGXFSZ, &old, nullptr);
  ASSERT_FALSE(failed);
  // Comparing the whole folder also catches a leftover -wal or -shm file, whose name would hold an
  // id this test never learns.
  EXPECT_EQ(files(), before);
  auto listed = state_.local_db_list();
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 1u);
}

TEST_F(LifecycleTest, TrashTwiceKeepsTheFirstStampAndRestoreClearsIt) {
  DatabaseEntry e = create();
  auto first = trash_local_database(state_, e.id);
  ASSERT_TRUE(first);
  auto second = trash_local_database(state_, e.id);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  auto moved = restore_local_database(state_, e.id);
  ASSERT_TRUE(moved);
  // The database was in no folder, so the restore reports no move to the top level.
  EXPECT_FALSE(*moved);
  EXPECT_FALSE(state_.local_db_list()->front().deleted_at);
}

TEST_F(LifecycleTest, PurgeHonoursTheFence) {
  DatabaseEntry e = create();
  auto stamp = trash_local_database(state_, e.id);
  ASSERT_TRUE(stamp);
  auto files = owned_files(e.id);

  // One millisecond off is enough: the fence has to equal the stamp, and a mismatch is a false
  // result, not an error.
  auto kept = purge_local_database(state_, e.id, *stamp + 1);
  ASSERT_TRUE(kept);
  EXPECT_FALSE(*kept);
  for (const auto& f : files) EXPECT_TRUE(fs::exists(f)) << f;

  auto gone = purge_local_database(state_, e.id, *stamp);
  ASSERT_TRUE(gone) << gone.error().display();
  EXPECT_TRUE(*gone);
  for (const auto& f : files) EXPECT_FALSE(fs::exists(f)) << f;
  EXPECT_TRUE(state_.local_db_list()->empty());
}

TEST_F(LifecycleTest, PurgeForgetsTheOpenConnection) {
  // A database registered again under a purged id must open its own new file,
  // not the cached connection to the deleted one.
  DatabaseEntry e = create();
  // This query makes sure the connection is open and cached before the purge, and the page it
  // finds shows that the old file had content.
  auto before = state_.local_run_query(e.id, "pages_by_db", Json::object());
  ASSERT_TRUE(before) << before.error().display();
  ASSERT_FALSE(before->empty());
  ASSERT_TRUE(purge_local_database(state_, e.id, std::nullopt).value_or(false));

  ASSERT_TRUE(state_.registry_upsert_database(e));
  auto after = state_.local_run_query(e.id, "pages_by_db", Json::object());
  ASSERT_TRUE(after) << after.error().display();
  // The new file has its tables but no page: registering alone writes no first documents. A row
  // here would have come from the deleted file.
  EXPECT_TRUE(after->empty());
  EXPECT_TRUE(fs::exists(state_.local_db_path(e.id)));
}

TEST_F(LifecycleTest, PurgeWithoutFence) {
  // A live database goes like a trashed one; an unknown id still loses its files.
  DatabaseEntry live = create();
  auto files = owned_files(live.id);
  ASSERT_TRUE(purge_local_database(state_, live.id, std::nullopt).value_or(false));
  for (const auto& f : files) EXPECT_FALSE(fs::exists(f)) << f;

  // These files belong to an id that was never registered, so the purge finds no row and must
  // still remove them.
  auto stray = owned_files("stray");
  ASSERT_TRUE(purge_local_database(state_, "stray", std::nullopt).value_or(false));
  for (const auto& f : stray) EXPECT_FALSE(fs::exists(f)) << f;
  // Nothing at all to remove is still a success.
  EXPECT_TRUE(purge_local_database(state_, "nothing", std::nullopt).value_or(false));
}

TEST_F(LifecycleTest, BadIdsChangeNothing) {
  // Stands for the registry's own files, which a purge of the id "registry" must not reach.
  touch(tmp_ / "store" / "local" / "registry.sqlite-wal");
  for (std::string id : {"..", "a/b", "", "registry"}) {
    auto r = purge_local_database(state_, id, std::nullopt);
    ASSERT_FALSE(r) << id;
    // The message ends with the id as it was given, so for the empty id nothing follows the colon.
    EXPECT_EQ(r.error(), StoreError::io("invalid path segment: " + id));
    EXPECT_FALSE(trash_local_database(state_, id));
    EXPECT_FALSE(restore_local_database(state_, id));
  }
  EXPECT_TRUE(fs::exists(tmp_ / "store" / "local" / "registry.sqlite-wal"));
}

TEST_F(LifecycleTest, FolderPurgeSkipsADatabaseRestoredBeforehand) {
  auto folder = state_.with_registry([](Connection& r) { return insert_folder(r, "F", std::nullopt); });
  ASSERT_TRUE(folder);
  DatabaseEntry a = create(), b = create();
  for (const auto& id : {a.id, b.id})
    ASSERT_TRUE(state_.with_registry([&](Connection& r) { return move_database_row(r, id, folder->id); }));
  // The stamp set on the folder is the fence for the databases trashed with it.
  auto stamp = state_.with_registry([&](Connection& r) { return trash_folder_row(r, folder->id, now_millis()); });
  ASSERT_TRUE(stamp);
  // This takes b out of the trash before the purge, so only a is still bound to the folder's
  // stamp.
  ASSERT_TRUE(restore_local_database(state_, b.id));

  auto wrong = purge_folder(state_, folder->id, *stamp + 1);
  ASSERT_TRUE(wrong);
  // A wrong fence ends the purge before any database is touched; the next call still finds a to
  // delete.
  EXPECT_TRUE(wrong->empty());
  auto purged = purge_folder(state_, folder->id, *stamp);
  ASSERT_TRUE(purged) << purged.error().display();
  EXPECT_EQ(*purged, std::vector<std::string>{a.id});
  EXPECT_FALSE(fs::exists(state_.local_db_path(a.id)));
  EXPECT_TRUE(fs::exists(state_.local_db_path(b.id)));
  auto left = state_.local_db_list();
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ(left->front().id, b.id);
  EXPECT_TRUE(state_.local_folder_list()->empty());
}

TEST_F(LifecycleTest, StartUpDropsColumnCachesOfOldSchemas) {
  // Writes the version into the file through the open connection, so the start-up pass can read it
  // back from disk.
  auto set_version = [&](const std::string& id, int v) {
    ASSERT_TRUE(state_.with_local_db(id, [&](LocalDb& db) {
      return db.conn.exec("PRAGMA user_version = " + std::to_string(v));
    }));
  };
  // Versions 10 and 11 lie on either side of the limit, and the third database loses its file to
  // show what happens when no version can be read.
  DatabaseEntry old_db = create(), new_db = create(), missing = create();
  set_version(old_db.id, 10);
  set_version(new_db.id, 11);
  fs::remove(state_.local_db_path(missing.id));
  for (const auto& id : {old_db.id, new_db.id, missing.id}) {
    touch(columnar_ / id / "index.col");
    touch(columnar_ / (id + "_paper") / "index.col");
  }
  // A second state over the same store folder plays the part of the next start.
  auto fresh = make_store_state(tmp_ / "store", columnar_);
  EXPECT_EQ(fresh->columnar_root(), columnar_);
  EXPECT_FALSE(fs::exists(columnar_ / old_db.id));
  // The start-up pass drops only the folder named by the bare id, unlike a purge, which also takes
  // the ones with a suffix.
  EXPECT_TRUE(fs::exists(columnar_ / (old_db.id + "_paper")));
  EXPECT_TRUE(fs::exists(columnar_ / new_db.id));
  EXPECT_TRUE(fs::exists(columnar_ / missing.id));
  EXPECT_FALSE(fs::exists(state_.local_db_path(missing.id)));  // a read-only look creates nothing
}

}  // namespace
}  // namespace zentrova::store
