/*
 * Exercises the compression and the two build entry points against a cache root on disk, then
 * reads the files back to check them. A typical test puts any earlier state in place, builds one
 * version of a segment, and compares the inflated columns, the meta, the manifest snapshot and the
 * database state with literal values. The fixture holds the `GenerationUsers` that the build
 * targets point to, so a collection started in a test sees the same marks as the build. The
 * failure cases check what stays on disk as well as the error text.
 */
#include "columnar/local_build.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include "columnar/cache_files.h"
#include "columnar/collect.h"
#include "columnar/testing/cache_root.h"

namespace zentrova::columnar {
namespace {

namespace fs = std::filesystem;

// Inflates a whole stream without knowing its length: the buffer starts at 64 KiB and grows
// fourfold as long as zlib finds it too small.
std::string inflate_all(const std::string& bytes) {
  std::string out(1 << 16, '\0');
  while (true) {
    // Reset on each pass, because `uncompress` takes the room available in `size` and overwrites
    // it with the bytes produced.
    uLongf size = out.size();
    int r = uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                       bytes.size());
    // Growth stops at 2^28 bytes, six steps up from 2^16. Past that the error reaches the check
    // below instead of looping on.
    if (r == Z_BUF_ERROR && out.size() < (1u << 28)) {
      out.resize(out.size() * 4);
      continue;
    }
    EXPECT_EQ(r, Z_OK);
    out.resize(size);
    return out;
  }
}

class LocalBuildTest : public testing::CacheRootTest {
 protected:
  fs::path gen(const std::string& segment, std::int64_t v) { return generation_dir(root_, segment, v); }
  std::string column(const std::string& segment, std::int64_t v, const std::string& name) {
    return inflate_all(get(deflate_file_path(gen(segment, v), name)));
  }
  GenerationMeta meta(const std::string& segment, std::int64_t v) {
    return read_generation_meta(gen(segment, v)).value().value();
  }
  // Passed by pointer in the targets, so it has to outlive each build.
  GenerationUsers users_;
};

// The large text repeats every 1000 lines, since 7919 shares no factor with 1000. One period is
// 8890 bytes, well inside the 32 KiB window, and 200 periods make 1,778,000 bytes. `inflate_all`
// therefore has to grow its buffer three times, to 4 MiB, to hold it.
TEST(DeflateBytes, WritesLevelSixZlibStreamsThatInflateBack) {
  std::string big;
  for (int i = 0; i < 200000; ++i) big += "line " + std::to_string(i * 7919 % 1000) + "\n";
  for (const std::string& text : {std::string(), std::string("x"), big}) {
    auto bytes = deflate_bytes(text).value();
    // An assertion that stops the test, because the next checks index the first two bytes.
    ASSERT_GE(bytes.size(), 2u);
    // CMF 0x78: deflate with a 32 KiB window; FLG 0x9c: the default level, 6.
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x78);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0x9c);
    EXPECT_EQ(inflate_all(bytes), text);
  }
  // A quarter of the large text is 444,500 bytes.
  EXPECT_LT(deflate_bytes(big).value().size(), big.size() / 4);
}

// The four records cover a document with many members, one with a title alone, JSON that is no
// object, and no JSON at all. The last two must still give a line in every column, or later lines
// would no longer match "index".
TEST_F(LocalBuildTest, PaperBuildWritesAGenerationThatLooksSynced) {
  const std::vector<LocalRecord> records = {
      {"w1", Json::parse(R"({"title":"Springs","doi":"10.1/x","authors":["A","B"],"is_oa":true,
                             "cited_by_count":3,"topics":[{"b":1,"a":2}]})")},
      {"w2", Json::parse(R"({"title":"No extras"})")},
      {"w3", Json::parse(R"([1,2])")},
      {"w4", std::nullopt},
  };
  LocalBuildTarget target{root_, "d1_paper", 12, &users_};
  ASSERT_TRUE(build_local_record_columns(target, records, pdm::PAPER_COLUMNS));

  EXPECT_EQ(column("d1_paper", 12, "index"), "w1\nw2\nw3\nw4");
  // An absent text member is written as a quoted empty string, so w3 and w4 keep their lines.
  EXPECT_EQ(column("d1_paper", 12, "title"), "\"Springs\"\n\"No extras\"\n\"\"\n\"\"");
  EXPECT_EQ(column("d1_paper", 12, "doi"), "\"10.1/x\"\n\"\"\n\"\"\n\"\"");
  EXPECT_EQ(column("d1_paper", 12, "authors"), "[\"A\",\"B\"]\n[]\n[]\n[]");
  // Unlike text and lists, an absent boolean gives `null`, which keeps it apart from `false`.
  EXPECT_EQ(column("d1_paper", 12, "is_oa"), "true\nnull\nnull\nnull");
  // The nested members come out as a, b although the document has b first.
  EXPECT_EQ(column("d1_paper", 12, "topics"), "[{\"a\":2,\"b\":1}]\n[]\n[]\n[]");

  const auto m = meta("d1_paper", 12);
  EXPECT_TRUE(m.complete);
  EXPECT_EQ(m.export_version, 12);
  ASSERT_TRUE(m.last_synced_at);
  // "index" counts as an attribute here, beside the 22 catalogue columns.
  ASSERT_EQ(m.attributes.size(), 23u);
  for (const auto& [name, a] : m.attributes) {
    EXPECT_EQ(a.key, "local/d1_paper/12/" + name);
    EXPECT_EQ(a.etag, std::nullopt);
    EXPECT_EQ(a.fetched_at, *m.last_synced_at);
    EXPECT_EQ(a.size, fs::file_size(deflate_file_path(gen("d1_paper", 12), name)));
    EXPECT_FALSE(a.empty);
  }

  const auto snapshot = read_manifest_snapshot(gen("d1_paper", 12)).value().value();
  EXPECT_EQ(snapshot.export_version, 12);
  EXPECT_EQ(snapshot.saved_at, *m.last_synced_at);
  ASSERT_EQ(snapshot.entries.size(), 23u);
  // Entries keep the order of writing, "index" first, so catalogue column i is entry i + 1.
  EXPECT_EQ(snapshot.entries[0], (SnapshotEntry{"index", "local/d1_paper/12/index"}));
  EXPECT_EQ(snapshot.entries[1], (SnapshotEntry{"title", "local/d1_paper/12/title"}));
  for (std::size_t i = 0; i < pdm::PAPER_COLUMNS.size(); ++i)
    EXPECT_EQ(snapshot.entries[i + 1].attribute, pdm::PAPER_COLUMNS[i].name);

  EXPECT_EQ(load_db_state(root_, "d1_paper").value(), (DbState{12, std::nullopt}));
}

// An empty column is still a valid zlib stream with header and checksum, not a file of zero bytes.
TEST_F(LocalBuildTest, ZeroRecordsGiveEveryColumnAsTheStreamOfTheEmptyText) {
  LocalBuildTarget target{root_, "d1_standard", 1, &users_};
  ASSERT_TRUE(build_local_record_columns(target, {}, pdm::STANDARD_COLUMNS));
  const std::string empty = deflate_bytes("").value();
  auto files = names(gen("d1_standard", 1));
  EXPECT_EQ(files.size(), 24u + 2u);  // index, 23 columns, meta.json, manifest.json
  EXPECT_EQ(get(deflate_file_path(gen("d1_standard", 1), "index")), empty);
  for (const auto& c : pdm::STANDARD_COLUMNS) EXPECT_EQ(get(deflate_file_path(gen("d1_standard", 1), std::string(c.name))), empty);
  EXPECT_TRUE(meta("d1_standard", 1).complete);
  EXPECT_EQ(load_db_state(root_, "d1_standard").value().current_version, 1);
}

// Each build starts with an empty meta and entry list, so "a" from the first build is not carried
// into the second one's.
TEST_F(LocalBuildTest, RebuildingAVersionKeepsOnlyTheSecondBuildsColumns) {
  const std::vector<std::string_view> first = {"a", "b"}, second = {"b", "c"};
  LocalBuildTarget target{root_, "db", 4, &users_};
  ASSERT_TRUE(build_local_columns(target, "p1", first, [](std::size_t, std::string& t) { t = "1"; }));
  const auto state_file = state_file_path(root_, "db");
  const auto stamped = fs::last_write_time(state_file);
  ASSERT_TRUE(build_local_columns(target, "p1\np2", second, [](std::size_t i, std::string& t) { t = "2-" + std::to_string(i); }));

  EXPECT_EQ(names(root_ / "db"), (std::vector<std::string>{"4", "state.json"}));
  const auto m = meta("db", 4);
  std::vector<std::string> listed;
  for (const auto& [name, a] : m.attributes) listed.push_back(name);
  EXPECT_EQ(listed, (std::vector<std::string>{"b", "c", "index"}));
  // The callback's position counts within `names` and leaves out "index": "c" is at 1.
  EXPECT_EQ(column("db", 4, "c"), "2-1");
  EXPECT_EQ(read_manifest_snapshot(gen("db", 4)).value()->entries.size(), 3u);
  // Already current: the promotion wrote nothing.
  EXPECT_EQ(fs::last_write_time(state_file), stamped);
  EXPECT_EQ(load_db_state(root_, "db").value(), (DbState{4, std::nullopt}));
}

TEST_F(LocalBuildTest, PromotesAndCollectsOlderGenerations) {
  for (int v : {1, 2}) put(gen("db", v) / "index.deflate", "old");
  put(state_file_path(root_, "db"), R"({"currentVersion":2,"previousVersion":1})");
  // An empty function is enough here, as without names the build never calls it.
  ASSERT_TRUE(build_local_columns({root_, "db", 3, &users_}, "p", {}, {}));
  // The version that was current becomes the previous one and is kept; version 1 is neither, so
  // its folder goes.
  EXPECT_EQ(load_db_state(root_, "db").value(), (DbState{3, 2}));
  EXPECT_EQ(names(root_ / "db"), (std::vector<std::string>{"2", "3", "state.json"}));
}

TEST_F(LocalBuildTest, TheGenerationBeingBuiltIsInUseForACollection) {
  put(state_file_path(root_, "db"), R"({"currentVersion":1,"previousVersion":null})");
  put(gen("db", 1) / "index.deflate", "current");
  const std::vector<std::string_view> cols = {"title"};
  bool kept = false;
  ASSERT_TRUE(build_local_columns({root_, "db", 2, &users_}, "p", cols, [&](std::size_t, std::string& t) {
    // A collection between two columns of the build, before it is current.
    EXPECT_TRUE(collect_database_generations(root_, "db", &users_));
    // "index" is sure to be there by now, since the build waits for its file before asking for the
    // first column.
    kept = fs::exists(deflate_file_path(gen("db", 2), "index"));
    t = "t";
  }));
  // `kept` starts false, so this also proves that the callback ran.
  EXPECT_TRUE(kept);
  EXPECT_EQ(column("db", 2, "title"), "t");
}

TEST_F(LocalBuildTest, AFailureEndsTheBuildAndLeavesTheCurrentVersion) {
  put(state_file_path(root_, "db"), R"({"currentVersion":1,"previousVersion":null})");
  put(gen("db", 1) / "index.deflate", "current");
  // A plain file at the folder's path makes the very first write fail.
  put(gen("db", 2), "a file where the generation folder goes");
  auto r = build_local_columns({root_, "db", 2, &users_}, "p", {}, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ColumnarFetchError::Kind::Io);
  EXPECT_EQ(r.error().display(), "io: Not a directory");
  // Compared as raw text, to show that the file was not rewritten at all.
  EXPECT_EQ(get(state_file_path(root_, "db")), R"({"currentVersion":1,"previousVersion":null})");
  EXPECT_TRUE(fs::exists(gen("db", 1)));

  // A column after "index" fails: the files so far stay, no meta, not current.
  fs::remove(gen("db", 2));
  const std::vector<std::string_view> bad = {"title", "../escape"};
  r = build_local_columns({root_, "db", 2, &users_}, "p", bad, [](std::size_t, std::string&) {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "io: invalid path segment: ../escape");
  // "title" was still being written on its own thread when the bad name was refused. The failure
  // path waits for that file before it returns, so this listing does not depend on timing.
  EXPECT_EQ(names(gen("db", 2)), (std::vector<std::string>{"index.deflate", "title.deflate"}));
  EXPECT_EQ(load_db_state(root_, "db").value().current_version, 1);
}

}  // namespace
}  // namespace zentrova::columnar
