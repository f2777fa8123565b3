/*
 * Checks the status report against real files under a temporary cache root, and the JSON forms and
 * sync rules in memory. The status tests build a database step by step with the cache's own
 * writers, or put damaged files in place by hand, and read the status again after each step. The
 * remaining tests compare exact JSON text, column order and report points, using sinks that
 * collect what they are sent. Several inputs are numbered so that a swapped member or a wrongly
 * chosen duplicate shows in the result.
 */
#include "columnar/sync_records.h"

#include <gtest/gtest.h>

#include "columnar/cache_files.h"
#include "columnar/testing/cache_root.h"

namespace zentrova::columnar {
namespace {

using Status = testing::CacheRootTest;
using J = nlohmann::ordered_json;

TEST_F(Status, ReportsWhatTheCurrentGenerationHolds) {
  // A database that was never written is not an error: its versions are null and it holds 0 bytes.
  EXPECT_EQ(to_json(columnar_status(root_, "db").value()).dump(),
            R"({"currentVersion":null,"previousVersion":null,"complete":false,"lastSyncedAt":null,)"
            R"("lastRevalidatedAt":null,"totalBytes":0})");
  // Current, but its folder is gone.
  ASSERT_TRUE(promote_version(root_, "db", 3));
  // The second promotion moves version 3 to previous and makes 4 current.
  ASSERT_TRUE(promote_version(root_, "db", 4));
  EXPECT_EQ(to_json(columnar_status(root_, "db").value()).dump(),
            R"({"currentVersion":4,"previousVersion":3,"complete":false,"lastSyncedAt":null,)"
            R"("lastRevalidatedAt":null,"totalBytes":0})");

  const auto dir = generation_dir(root_, "db", 4);
  GenerationMeta meta{4, true, 11, 22, {}};
  // Nothing else here writes meta.json, so the times 11 and 22 read back below show that storing a
  // column also saves the metadata passed in.
  ASSERT_TRUE(store_column_file(dir, meta, "index", "k/index", "12345", std::nullopt));
  auto status = columnar_status(root_, "db").value();
  EXPECT_TRUE(status.complete);
  EXPECT_EQ(status.last_synced_at, 11);
  EXPECT_EQ(status.last_revalidated_at, 22);
  // The column "12345" gives 5 bytes; the length of meta.json is taken from disk so that the test
  // does not depend on its text.
  EXPECT_EQ(status.total_bytes, 5 + std::filesystem::file_size(dir / "meta.json"));
  EXPECT_FALSE(to_json(status).contains("snapshot"));

  ASSERT_TRUE(write_manifest_snapshot(dir, {4, 9, {{"index", "k/index"}}}));
  EXPECT_EQ(to_json(columnar_status(root_, "db").value())["snapshot"].dump(),
            R"({"exportVersion":4,"savedAt":9,"entries":[{"attribute":"index","key":"k/index"}]})");
}

TEST_F(Status, RejectsABadNameAndUnreadableFilesAsIo) {
  // A dot inside the name is enough to have it refused, and the kind is io although no file was
  // read.
  EXPECT_EQ(columnar_status(root_, "a.b").error().to_json().dump(),
            R"({"kind":"io","message":"invalid path segment: a.b"})");
  ASSERT_TRUE(promote_version(root_, "db", 1));
  // Valid JSON of the wrong length. There is no meta.json yet, so the error must come from the
  // snapshot.
  put(generation_dir(root_, "db", 1) / "manifest.json", "[]");
  EXPECT_EQ(columnar_status(root_, "db").error(),
            ColumnarFetchError::io("invalid length 0, expected struct ManifestSnapshot with 3 elements"));
  // Both files are now bad and the metadata is read first. Its message is the JSON library's, so
  // just the kind is compared.
  put(generation_dir(root_, "db", 1) / "meta.json", "{");
  EXPECT_EQ(columnar_status(root_, "db").error().kind, ColumnarFetchError::Kind::Io);
}

// The JSON carries the bare message, while the display text adds the "io: " or "http 500: " in
// front.
TEST(ColumnarFetchErrors, HaveFixedFormsAndTexts) {
  const struct {
    ColumnarFetchError error;
    const char* json;
    const char* display;
  } cases[] = {
      {ColumnarFetchError::empty(), R"({"kind":"empty"})", "column is empty"},
      {ColumnarFetchError::url_expired(), R"({"kind":"urlExpired"})", "presigned url expired"},
      {ColumnarFetchError::offline("title"), R"({"kind":"offline","attribute":"title"})",
       "offline and no cached bytes for title"},
      {ColumnarFetchError::io("disk full"), R"({"kind":"io","message":"disk full"})", "io: disk full"},
      {ColumnarFetchError::http(500, "unexpected status for a"),
       R"({"kind":"http","status":500,"message":"unexpected status for a"})", "http 500: unexpected status for a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_json().dump(), c.json);
    EXPECT_EQ(c.error.display(), c.display);
  }
}

TEST(ColumnarEvents, CarryTheirMembersInOrderAndLeaveOutWhatIsAbsent) {
  const std::pair<ColumnarEvent, const char*> cases[] = {
      {ProgressEvent{"title", 262144, 600000},
       R"({"type":"progress","attribute":"title","fetchedBytes":262144,"totalBytes":600000})"},
      {ProgressEvent{"title", 262144, std::nullopt}, R"({"type":"progress","attribute":"title","fetchedBytes":262144})"},
      {AttributeCompleteEvent{"a", 5, true, false},
       R"({"type":"attributeComplete","attribute":"a","bytes":5,"fromCache":true,"empty":false})"},
      {ColumnChangedEvent{"a", "\"e\""}, R"({"type":"columnChanged","attribute":"a","etag":"\"e\""})"},
      {ColumnChangedEvent{"a", std::nullopt}, R"({"type":"columnChanged","attribute":"a"})"},
      {GenerationCompleteEvent{-2}, R"({"type":"generationComplete","exportVersion":-2})"},
      {SyncErrorEvent{std::nullopt, "io", "m"}, R"({"type":"syncError","kind":"io","message":"m"})"},
  };
  for (const auto& [event, json] : cases) EXPECT_EQ(to_json(event).dump(), json);
  // The four counts differ, so two swapped members would show.
  EXPECT_EQ(to_json(SyncManifestResult{7, true, 1, 2, 3, 4}).dump(),
            R"({"exportVersion":7,"complete":true,"fetched":1,"fromCache":2,"empty":3,"errors":4})");
  EXPECT_EQ(to_json(RevalidateResult{2, {"a"}, false}).dump(), R"({"checked":2,"changed":["a"],"throttled":false})");
}

// Keys are numbered by position (k0, k1, ...), which tells repeated attributes apart.
std::vector<ManifestEntry> manifest(std::initializer_list<const char*> attributes) {
  std::vector<ManifestEntry> out;
  int n = 0;
  for (const char* a : attributes) out.push_back({a, std::string("k") + std::to_string(n++), std::nullopt});
  return out;
}

TEST(DownloadOrder, PutsIndexAndThePrefetchFirstAndTakesEachAttributeOnce) {
  // "index" moves to the front and "title" follows from the prefetch list. The unknown name and
  // the second "title" add nothing, then "abstract" and "claims" follow in manifest order.
  auto order = download_order(manifest({"abstract", "index", "title", "claims", "title"}),
                              {"title", "nonexistent", "title"});
  EXPECT_EQ(fetch_attribute_names(order), (std::vector<std::string>{"index", "title", "abstract", "claims"}));
  // "title" stands at positions 2 and 4 of the manifest; k2 shows that the earlier one was taken.
  EXPECT_EQ(order[1].key, "k2");  // the first entry of a repeated attribute
  // Without "index" in the manifest, the prefetch name leads.
  EXPECT_EQ(fetch_attribute_names(download_order(manifest({"a", "b"}), {"b"})),
            (std::vector<std::string>{"b", "a"}));
  // The snapshot keeps every entry, repeats included.
  auto entries = to_snapshot_entries(manifest({"title", "title"}));
  EXPECT_EQ(entries, (std::vector<SnapshotEntry>{{"title", "k0"}, {"title", "k1"}}));
}

TEST(RequiredColumns, NeedIndexAndEveryName) {
  GenerationMeta meta;
  EXPECT_FALSE(has_required_columns(meta, {}));
  meta.attributes["title"] = {};
  // The one name asked for is there, but "index" is missing.
  EXPECT_FALSE(has_required_columns(meta, {"title"}));
  meta.attributes["index"] = {};
  EXPECT_TRUE(has_required_columns(meta, {}));
  EXPECT_TRUE(has_required_columns(meta, {"index", "title"}));
  EXPECT_FALSE(has_required_columns(meta, {"title", "claims"}));
}

TEST(ProgressReports, ComeEveryQuarterMebibyteAndNeverFail) {
  // Feeds running totals to a fresh reporter and returns the totals at which it sent a record.
  auto run = [](std::vector<std::uint64_t> cumulative, std::optional<std::uint64_t> total) {
    std::vector<J> sent;
    ProgressReporter report("title", [&](const J& j) {
      sent.push_back(j);
      return false;  // the page has gone: nothing changes
    });
    for (auto c : cumulative) report(c, total);
    std::vector<std::uint64_t> at;
    for (const auto& j : sent) {
      EXPECT_EQ(j.contains("totalBytes"), total.has_value());
      at.push_back(j["fetchedBytes"].get<std::uint64_t>());
    }
    return at;
  };
  // 262144 is exactly one step. 300000 is just 37856 further and stays silent; 524288 completes
  // the second step.
  EXPECT_EQ(run({100000, 262144, 300000, 524288}, 600000), (std::vector<std::uint64_t>{262144, 524288}));
  // 200000 is below the first step. After the report at 400000 the next is due from 662144, so
  // 600000 is skipped and 800000 is sent.
  EXPECT_EQ(run({200000, 400000, 600000, 800000}, std::nullopt), (std::vector<std::uint64_t>{400000, 800000}));
  // A download smaller than one step finishes without any progress record.
  EXPECT_EQ(run({100000}, 100000), std::vector<std::uint64_t>{});
  // One byte short of the step sends nothing; reaching it does.
  EXPECT_EQ(run({262143, 262144}, std::nullopt), std::vector<std::uint64_t>{262144});
}

TEST(SyncErrors, AreSentAndCounted) {
  SyncCounters counters;
  std::vector<J> sent;
  EventSink sink = [&](const J& j) {
    sent.push_back(j);
    return true;
  };
  report_sync_error(sink, counters, "title", "http", "http 500: x");
  // An empty sink must not be called, yet the failure still counts: two errors, one record sent.
  report_sync_error(EventSink{}, counters, std::nullopt, "io", "gone");
  EXPECT_EQ(counters.errors, 2u);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].dump(), R"({"type":"syncError","attribute":"title","kind":"http","message":"http 500: x"})");
}

}  // namespace
}  // namespace zentrova::columnar
