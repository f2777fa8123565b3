/*
 * Builds small cache trees, runs the collection on them and checks the counts it returns against
 * the names left on disk. File contents have chosen lengths, so the freed bytes show which files
 * were counted. The cases cover folder names, file ages, links leading outside, versions held in
 * use and a state that cannot be read.
 */
#include "columnar/collect.h"

#include <gtest/gtest.h>

#include "columnar/cache_files.h"
#include "columnar/testing/cache_root.h"

namespace zentrova::columnar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Collection : public testing::CacheRootTest {
 protected:
  // Formed while the fixture is constructed, so the base class must have set `root_` in its own
  // constructor; `SetUp` would be too late.
  fs::path db_ = root_ / "db";
  void state(const std::string& text) { put(db_ / "state.json", text); }
  // Back-dates a file so that the age rule can be tested without waiting; a negative `by` puts it
  // in the future.
  static void age(const fs::path& p, fs::file_time_type::duration by) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - by);
  }
};

TEST_F(Collection, KeepsCurrentAndPreviousAndCountsWhatItRemoves) {
  std::uint64_t expected = 0;
  for (int v = 1; v <= 5; ++v) {
    put(db_ / std::to_string(v) / "meta.json", std::string(10 * v, 'm'));
    put(db_ / std::to_string(v) / "deep" / "title.deflate", std::string(v, 'd'));
    // Each version holds 10v bytes of meta and v bytes further down, so 1 to 3 free 11 + 22 + 33 =
    // 66.
    if (v <= 3) expected += 11 * v;
  }
  state(R"({"currentVersion":5,"previousVersion":4})");
  EXPECT_EQ(collect_database_generations(root_, "db").value(), (CollectionResult{3, expected}));
  EXPECT_EQ(names(db_), (std::vector<std::string>{"4", "5", "state.json"}));
  EXPECT_EQ(collect_database_generations(root_, "db").value(), CollectionResult{});
}

TEST_F(Collection, OnlyFoldersNamedByAVersionAreGenerations) {
  for (const char* name : {"0007", "7a", "abc", "-", "+-1", "99999999999999999999"}) fs::create_directories(db_ / name);
  put(db_ / "3", "a file");
  fs::create_directories(db_ / "+8");
  state(R"({"currentVersion":7,"previousVersion":null})");
  // "+8" is the one that goes: it reads as 8, which the state does not name. "0007" reads as the
  // current 7, "3" is a file, and the others are not versions, the long row of nines because it
  // overflows.
  EXPECT_EQ(collect_database_generations(root_, "db").value().removed, 1u);
  EXPECT_EQ(names(db_), (std::vector<std::string>{"+-1", "-", "0007", "3", "7a", "99999999999999999999", "abc",
                                                  "state.json"}));
}

TEST_F(Collection, RemovesTemporaryFilesOnlyOnceTheyAreOverAnHourOld) {
  state(R"({"currentVersion":2,"previousVersion":null})");
  for (const fs::path& dir : {db_, db_ / "2"}) {
    put(dir / "tmp-young", "12345");
    age(dir / "tmp-young", 59min);
    put(dir / "tmp-old", "1234567");
    age(dir / "tmp-old", 61min);
    put(dir / "tmp-future", "1");
    age(dir / "tmp-future", -10min);
    // Neither name has the full "tmp-" prefix, so age does not matter.
    for (const char* other : {"tmp", "tmpfile"}) {
      put(dir / other, "x");
      age(dir / other, 5h);
    }
  }
  // The 7 bytes of "tmp-old" are freed in the database folder and again in the kept generation, 14
  // in all.
  EXPECT_EQ(collect_database_generations(root_, "db").value(), (CollectionResult{0, 14}));
  EXPECT_EQ(names(db_ / "2"), (std::vector<std::string>{"tmp", "tmp-future", "tmp-young", "tmpfile"}));
  EXPECT_EQ(names(db_), (std::vector<std::string>{"2", "state.json", "tmp", "tmp-future", "tmp-young", "tmpfile"}));
}

TEST_F(Collection, NeverFollowsALinkOutOfARemovedGeneration) {
  put(root_ / "elsewhere" / "keep.bin", std::string(1000, 'k'));
  put(db_ / "1" / "meta.json", "12");
  fs::create_directory_symlink(root_ / "elsewhere", db_ / "1" / "linked-dir");
  fs::create_symlink(root_ / "elsewhere" / "keep.bin", db_ / "1" / "linked-file");
  fs::create_directory_symlink(root_ / "elsewhere", db_ / "2");
  // There is no state, so both versions go. Folder "1" frees just the 2 bytes of its meta, and
  // "2", itself a link, counts as removed but frees nothing.
  EXPECT_EQ(collect_database_generations(root_, "db").value(), (CollectionResult{2, 2}));
  EXPECT_EQ(get(root_ / "elsewhere" / "keep.bin"), std::string(1000, 'k'));
  EXPECT_TRUE(names(db_).empty());
}

TEST_F(Collection, KeepsAGenerationInUseThatNoStateNamesYet) {
  GenerationUsers users;
  put(db_ / "9" / "index.deflate", "x");
  put(db_ / "8" / "index.deflate", "x");
  {
    auto use = users.use("db", 9);
    // With no state written, the hold on 9 is all that separates the two folders.
    EXPECT_EQ(collect_database_generations(root_, "db", &users).value().removed, 1u);
    EXPECT_EQ(names(db_), std::vector<std::string>{"9"});
  }
  // The hold ended with the block, so 9 is now removed like any other.
  EXPECT_EQ(collect_all_generations(root_, &users).value().removed, 1u);
  EXPECT_TRUE(names(db_).empty());
}

TEST_F(Collection, AMissingFolderIsNothingAndABadStateStopsTheRun) {
  EXPECT_EQ(collect_database_generations(root_, "vanished").value(), CollectionResult{});
  // Valid JSON, but one element short of the two fields, so it fails on shape rather than syntax.
  put(root_ / "bad" / "state.json", "[1]");
  put(root_ / "bad" / "1" / "meta.json", "x");
  put(root_ / "bad" / "2" / "meta.json", "x");
  auto r = collect_all_generations(root_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ColumnarFetchError::io("invalid length 1, expected struct DbState with 2 elements"));
  // Both generations survive because the state is read before anything is removed.
  EXPECT_EQ(names(root_ / "bad"), (std::vector<std::string>{"1", "2", "state.json"}));
  put(root_ / "not-a-db", "file");
  // A plain file in the root is not taken for a database, and asking about "vanished" did not
  // create it.
  EXPECT_EQ(list_database_dirs(root_), std::vector<std::string>{"bad"});
}

}  // namespace
}  // namespace zentrova::columnar
