/*
 * Runs the cache file helpers on real files below `root_` and compares both what they return and
 * what is then on disk. Starting states are written by hand with `put` or made by the functions
 * under test. Exact JSON text is compared where the layout or the absence of a write matters, and
 * failing calls are checked for leaving the existing files as they were.
 */
#include "columnar/cache_files.h"

#include <gtest/gtest.h>

#include "columnar/testing/cache_root.h"

namespace zentrova::columnar {
namespace {

using CacheFiles = testing::CacheRootTest;

TEST_F(CacheFiles, NamesAreCheckedAndFormedFromTheirParts) {
  EXPECT_TRUE(check_path_segment("db_01-A"));
  EXPECT_EQ(check_path_segment("a.b").error(), ColumnarFetchError::io("invalid path segment: a.b"));
  EXPECT_EQ(generation_dir(root_, "db", -3), root_ / "db" / "-3");
  EXPECT_EQ(deflate_file_path(root_ / "db" / "7", "title"), root_ / "db" / "7" / "title.deflate");
  EXPECT_EQ(state_file_path(root_, "db"), root_ / "db" / "state.json");
}

TEST_F(CacheFiles, AtomicWriteLeavesNothingBehindWhenItFails) {
  ASSERT_TRUE(write_file_atomic(root_ / "db" / "state.json", "{}"));
  // The write itself had to make the folder "db", and its temporary is gone because it became the
  // target.
  EXPECT_EQ(names(root_ / "db"), std::vector<std::string>{"state.json"});

  // A bare file name has an empty parent path, which is refused rather than taken as the working
  // directory.
  EXPECT_EQ(write_file_atomic("state.json", "{}").error(),
            ColumnarFetchError::io("no parent directory for state.json"));
  // A non-empty folder where the file should go: the rename fails.
  put(root_ / "db2" / "meta.json" / "inside", "x");
  auto r = write_file_atomic(root_ / "db2" / "meta.json", "{}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ColumnarFetchError::Kind::Io);
  // No "tmp-" entry is left: the temporary is removed when its rename fails.
  EXPECT_EQ(names(root_ / "db2"), std::vector<std::string>{"meta.json"});
  EXPECT_EQ(get(root_ / "db2" / "meta.json" / "inside"), "x");
}

TEST_F(CacheFiles, PromotionShiftsTheCurrentVersionAndWritesOnlyOnChange) {
  // Nothing is written yet, so this is the missing-file case. The promotion after it finds no
  // current version and therefore stores no previous one.
  EXPECT_EQ(load_db_state(root_, "db").value(), DbState{});
  EXPECT_EQ(promote_version(root_, "db", 7).value(), (DbState{7, std::nullopt}));
  EXPECT_EQ(get(state_file_path(root_, "db")), R"({"currentVersion":7,"previousVersion":null})");
  EXPECT_EQ(promote_version(root_, "db", 8).value(), (DbState{8, 7}));
  EXPECT_EQ(get(state_file_path(root_, "db")), R"({"currentVersion":8,"previousVersion":7})");
  // Written by hand in another layout: a promotion to the current version leaves it as it is.
  put(state_file_path(root_, "db"), R"([8, 7])");
  EXPECT_EQ(promote_version(root_, "db", 8).value(), (DbState{8, 7}));
  // A save would have produced the object form, so the surviving array text shows that none took
  // place.
  EXPECT_EQ(get(state_file_path(root_, "db")), "[8, 7]");

  put(state_file_path(root_, "bad"), "{");
  // The old state supplies the previous version, so one that cannot be parsed stops the promotion
  // and is not overwritten with a fresh {1, none}.
  auto bad = promote_version(root_, "bad", 1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, ColumnarFetchError::Kind::Io);
  EXPECT_NE(bad.error().message.find("parse error"), std::string::npos);
  EXPECT_EQ(get(state_file_path(root_, "bad")), "{");
  // A folder in place of the file is a failure other than "not found", so it must not pass for a
  // database never synced.
  std::filesystem::create_directories(state_file_path(root_, "dir"));
  EXPECT_EQ(load_db_state(root_, "dir").error(), ColumnarFetchError::io("Is a directory"));
}

TEST_F(CacheFiles, StoredAndEmptyColumnsAreRecordedInTheMeta) {
  const auto dir = generation_dir(root_, "db", 4);
  GenerationMeta meta{4, false, std::nullopt, std::nullopt, {}};
  ASSERT_TRUE(store_column_file(dir, meta, "title", "k/title", "abcde", "\"e1\""));
  EXPECT_EQ(get(deflate_file_path(dir, "title")), "abcde");
  const auto& title = meta.attributes.at("title");
  EXPECT_EQ(title.size, 5u);
  // The quotes are part of the etag and are stored with it.
  EXPECT_EQ(title.etag, "\"e1\"");
  EXPECT_FALSE(title.empty);
  EXPECT_GT(title.fetched_at, 0);
  // The record read back equals the one in memory, so the call updated both the caller's copy and
  // the file.
  EXPECT_EQ(read_generation_meta(dir).value(), meta);

  // "title" replaces a stored column while "claims" never had a file; both must end with the same
  // kind of entry.
  ASSERT_TRUE(record_empty_column(dir, meta, "title", "k/title2"));
  ASSERT_TRUE(record_empty_column(dir, meta, "claims", "k/claims"));
  EXPECT_FALSE(std::filesystem::exists(deflate_file_path(dir, "title")));
  for (const char* a : {"title", "claims"}) {
    EXPECT_TRUE(meta.attributes.at(a).empty) << a;
    EXPECT_EQ(meta.attributes.at(a).size, 0u) << a;
    EXPECT_EQ(meta.attributes.at(a).etag, std::nullopt) << a;
  }
  EXPECT_EQ(meta.attributes.at("title").key, "k/title2");
  // Both bad names are refused before the meta or the disk changes, so the comparison at the end
  // still finds the two equal.
  EXPECT_EQ(store_column_file(dir, meta, "../x", "k", "b", std::nullopt).error(),
            ColumnarFetchError::io("invalid path segment: ../x"));
  EXPECT_EQ(record_empty_column(dir, meta, "a/b", "k").error(), ColumnarFetchError::io("invalid path segment: a/b"));
  EXPECT_EQ(read_generation_meta(dir).value(), meta);
}

TEST_F(CacheFiles, MetaFilesReadNoneWhenMissingAndDropUnknownKeysOnRewrite) {
  const auto dir = generation_dir(root_, "db", 1);
  EXPECT_EQ(read_generation_meta(dir).value(), std::nullopt);
  EXPECT_EQ(read_manifest_snapshot(dir).value(), std::nullopt);
  put(dir / "meta.json", R"({"exportVersion":1,"complete":true,"attributes":{},"later":"x"})");
  auto meta = read_generation_meta(dir);
  ASSERT_TRUE(meta && *meta);
  ASSERT_TRUE(write_generation_meta(dir, **meta));
  // The two times absent from the input come out as null and "later" is gone, because the text is
  // built from the record's fields and not patched into the old file.
  EXPECT_EQ(get(dir / "meta.json"),
            R"({"exportVersion":1,"complete":true,"lastSyncedAt":null,"lastRevalidatedAt":null,"attributes":{}})");
  ManifestSnapshot snap{1, 2, {{"index", "k"}}};
  ASSERT_TRUE(write_manifest_snapshot(dir, snap));
  EXPECT_EQ(read_manifest_snapshot(dir).value(), snap);
}

TEST_F(CacheFiles, FolderBytesCountOnlyTheFilesDirectlyInside) {
  const auto dir = root_ / "g";
  put(dir / "a", std::string(10, 'a'));
  put(dir / "b", std::string(5, 'b'));
  put(dir / "sub" / "c", std::string(100, 'c'));
  put(root_ / "outside", std::string(1000, 'o'));
  std::filesystem::create_symlink(root_ / "outside", dir / "link");
  // 10 bytes from "a" and 5 from "b"; the 100 in "sub" and the 1000 behind the link do not count.
  EXPECT_EQ(folder_file_bytes(dir), 15u);
  EXPECT_EQ(folder_file_bytes(root_ / "missing"), 0u);
}

}  // namespace
}  // namespace zentrova::columnar
