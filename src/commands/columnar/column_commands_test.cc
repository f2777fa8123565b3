// The sync, read and revalidation against a stand-in object store.
#include "commands/columnar/column_commands.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "columnar/cache_files.h"
#include "columnar/testing/cache_root.h"
#include "http_stub.h"
#include "hang_limit.h"

namespace zentrova::commands::columnar {
namespace {

namespace fs = std::filesystem;
using col::ColumnarFetchError;
using col::ColumnarState;
using col::GenerationMeta;
using col::Json;
using col::ManifestEntry;
using test::HttpStub;
using test::StubAnswer;
using test::StubRequest;

// The buffer starts at compressBound's worst case, compress then writes the real length back into
// `size`, and the resize trims the rest. The same text gives the same bytes within a run, so tests
// call this again to get the exact file contents they expect.
std::string zlib_of(std::string_view text) {
  uLongf size = compressBound(text.size());
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()), text.size());
  out.resize(size);
  return out;
}

// The records a command sent, from whichever thread.
struct Events {
  // Guards `all` while a command sends from several download threads. The tests read `all` without
  // it, so they must do so only after the command has returned.
  std::mutex mutex;
  std::vector<Json> all;
  col::EventSink sink() {
    return [this](const Json& j) {
      std::lock_guard lock(mutex);
      all.push_back(j);
      return true;
    };
  }
  std::vector<Json> of(const std::string& attribute) {
    std::vector<Json> out;
    for (const auto& e : all)
      if (e.contains("attribute") && e["attribute"] == attribute) out.push_back(e);
    return out;
  }
};

// Each path answers a column of its own name, with an ETag of its name.
StubAnswer column_answer(const StubRequest& r) {
  // The target "/a" gives the name "a", the body "column a" compressed, and an ETag whose quotes
  // are part of the value. Comparisons with a stored tag therefore need the quotes too.
  auto name = r.target.substr(1);
  return StubAnswer{200, {{"ETag", "\"" + name + "\""}}, {zlib_of("column " + name)}};
}

// Runs the commands against a local HTTP stub and a cache root on disk, with a clock that moves
// only when a test changes `now_`. Tests steer the server by assigning `answer_` and then check
// the result, the events, the requests seen and the files left behind.
class ColumnCommands : public col::testing::CacheRootTest {
 protected:
  // Without a path the address is the stub's base plus "/" and the attribute, which is what
  // column_answer turns back into a name.
  ManifestEntry entry(const std::string& attribute, std::optional<std::string> path = std::nullopt) {
    return {attribute, "k/" + attribute, stub_.base() + path.value_or("/" + attribute)};
  }
  col::ColumnarResult<col::SyncManifestResult> sync(std::int64_t version, const std::vector<ManifestEntry>& entries,
                                                    std::vector<std::string> prefetch = {}) {
    return sync_manifest(state_, "db", version, entries, prefetch, events_.sink(), clock_);
  }
  fs::path gen(std::int64_t version) { return col::generation_dir(state_.root(), "db", version); }
  // Reads the record from disk each time, so it shows what a command really stored. The two
  // dereferences need both a successful read and an existing record; use it only once a
  // "meta.json" has been written.
  GenerationMeta meta(std::int64_t version) { return **col::read_generation_meta(gen(version)); }

  // Declared before `stub_`, so it is built first and destroyed last. The stub looks it up on
  // every request, which lets a test replace it after the server has started, as long as no
  // request is under way.
  std::function<StubAnswer(const StubRequest&)> answer_ = column_answer;
  HttpStub stub_{[this](const StubRequest& r) { return answer_(r); }};
  ColumnarState state_{root_};
  Events events_;
  std::int64_t now_ = 1'000'000;
  ColumnarClock clock_{[this] { return now_; }, 900000};
};

TEST_F(ColumnCommands, SyncTakesIndexAloneThenFourAtATimeAndCompletes) {
  std::mutex m;
  std::condition_variable cv;
  constexpr int kAttributes = 8;
  // All four are guarded by `m`. `released` numbers the batches let go so far, and `most` keeps
  // the highest number of requests seen at once.
  int in_flight = 0, most = 0, released = 0, arrived = 0;
  auto ours = [](const StubRequest& r) {
    return r.target == "/index" || (r.target.size() == 2 && r.target[1] >= 'a' && r.target[1] <= 'h');
  };
  answer_ = [&](const StubRequest& r) {
    // The port is the machine's: a stray request from another process that
    // once held it is answered at once and not counted, or it could stand in
    // for an attribute and strand one.
    if (!ours(r)) return StubAnswer{404, {}, {}};
    std::unique_lock lock(m);
    most = std::max(most, ++in_flight);
    // Hold each of the eight attributes' answers until four are waiting, so
    // that a fifth download would be seen; the index goes alone. The fourth
    // releases the four together: the first to leave lowers the count, so a
    // wait on the count itself would keep the other three. On a busy machine a
    // newcomer can find released ones not yet gone and pass at once, so the
    // last attribute to arrive releases whoever still waits: no later one
    // would come to make four.
    if (r.target != "/index") {
      ++arrived;
      // With a to d waiting, the fourth sees `in_flight` at 4 and moves `released` from 0 to 1. If
      // the eighth arrives when fewer than four are in flight, `arrived` equal to 8 lets the
      // remainder go.
      if (in_flight >= 4 || arrived == kAttributes) {
        ++released;
        cv.notify_all();
      } else {
        // Remembering the batch number keeps the wake-up condition true after others have left and
        // lowered `in_flight`. The time limit turns a sync that never has four downloads open into
        // a failed check on `most` instead of a hang.
        const int batch = released;
        cv.wait_for(lock, test::kHangLimit, [&] { return released != batch; });
      }
    }
    // The count drops before the answer goes out, so a download started because this one finished
    // is never counted together with it. Otherwise `most` could reach 5 with only four downloads
    // open.
    --in_flight;
    lock.unlock();
    return column_answer(r);
  };
  std::vector<ManifestEntry> entries;
  for (auto name : {"a", "b", "c", "d", "e", "f", "g", "h"}) entries.push_back(entry(name));
  // Placed after the other columns, so the index coming first below must be the work of the sync
  // and not of the manifest's order.
  entries.push_back(entry("index"));
  entries.push_back(entry("c"));  // a repeated attribute is synced once
  auto r = sync(5, entries, {"h"});
  ASSERT_TRUE(r) << r.error().display();
  // Ten entries give nine fetched: the eight letters and the index, with the second "c" dropped.
  EXPECT_EQ(col::to_json(*r).dump(),
            R"({"exportVersion":5,"complete":true,"fetched":9,"fromCache":0,"empty":0,"errors":0})");
  // Equality checks both sides: more than four would break the limit, and fewer would mean the
  // columns were not downloaded side by side.
  EXPECT_EQ(most, 4);

  auto& all = events_.all;
  ASSERT_FALSE(all.empty());
  auto index_events = events_.of("index");
  ASSERT_EQ(index_events.size(), 1u);
  // The index's event comes before every other one, so its download has been settled before any
  // other column reports.
  EXPECT_EQ(all.front(), index_events.front());
  EXPECT_EQ(all.back().dump(), R"({"type":"generationComplete","exportVersion":5})");
  for (auto name : {"a", "b", "c", "d", "e", "f", "g", "h", "index"}) {
    auto mine = events_.of(name);
    ASSERT_EQ(mine.size(), 1u) << name;
    EXPECT_EQ(mine[0]["type"], "attributeComplete");
    EXPECT_EQ(mine[0]["fromCache"], false);
    // `bytes` is the size of the compressed file, not of the text inside it.
    EXPECT_EQ(mine[0]["bytes"], zlib_of(std::string("column ") + name).size());
  }
  auto requests = stub_.requests();
  std::erase_if(requests, [&](const StubRequest& r) { return !ours(r); });
  ASSERT_EQ(requests.size(), 9u);
  EXPECT_EQ(requests[0].target, "/index");

  auto snapshot = **col::read_manifest_snapshot(gen(5));
  EXPECT_EQ(snapshot.entries.size(), 10u);  // duplicates kept
  EXPECT_EQ(snapshot.saved_at, now_);
  auto m5 = meta(5);
  EXPECT_TRUE(m5.complete);
  EXPECT_EQ(m5.attributes.size(), 9u);
  EXPECT_EQ(m5.attributes["b"].etag, "\"b\"");
  EXPECT_EQ(get(col::deflate_file_path(gen(5), "b")), zlib_of("column b"));
  EXPECT_EQ(col::load_db_state(state_.root(), "db")->current_version, 5);
}

TEST_F(ColumnCommands, SyncReportsEachFailedColumnAndGoesOn) {
  answer_ = [](const StubRequest& r) {
    static const std::map<std::string, int> status = {{"/expired", 403}, {"/refused", 400}, {"/same", 304},
                                                      {"/broken", 500},  {"/gone", 404}};
    // These statuses come without a body. Only 404 counts as an answer, namely an empty column;
    // the other four become errors, with 400 treated like 403 as an expired address.
    if (auto it = status.find(r.target); it != status.end()) return StubAnswer{it->second, {}, {}};
    if (r.target == "/garbage") return StubAnswer{200, {}, {"not a zlib stream"}};
    return column_answer(r);
  };
  std::vector<ManifestEntry> entries{entry("index"),   entry("expired"), entry("refused"), entry("same"),
                                     entry("broken"),  entry("gone"),    entry("garbage")};
  // This column fails without any request, since there is no address to ask, whereas the next one
  // has an address where the connection itself is expected to fail. Both are reported as "offline"
  // but with different messages.
  entries.push_back({"nourl", "k/nourl", std::nullopt});
  entries.push_back({"down", "k/down", "http://127.0.0.1:1/down"});
  auto r = sync(3, entries);
  ASSERT_TRUE(r) << r.error().display();
  // The nine entries split into one fetched (index), one empty (gone) and seven errors. The call
  // itself still succeeds, because a failed column is only counted.
  EXPECT_EQ(col::to_json(*r).dump(),
            R"({"exportVersion":3,"complete":false,"fetched":1,"fromCache":0,"empty":1,"errors":7})");
  const std::vector<std::tuple<std::string, std::string, std::string>> failures = {
      {"expired", "urlExpired", "presigned url expired"},
      {"refused", "urlExpired", "presigned url expired"},
      {"same", "http", "unexpected 304"},
      {"broken", "http", "http 500: unexpected status for broken"},
      {"garbage", "http", "zlib validation failed"},
      {"nourl", "offline", "manifest entry has no url"},
      {"down", "offline", "offline and no cached bytes for down"},
  };
  for (const auto& [attribute, kind, message] : failures) {
    auto mine = events_.of(attribute);
    ASSERT_EQ(mine.size(), 1u) << attribute;
    EXPECT_EQ(mine[0]["type"], "syncError") << attribute;
    EXPECT_EQ(mine[0]["kind"], kind) << attribute;
    EXPECT_EQ(mine[0]["message"], message) << attribute;
  }
  EXPECT_EQ(events_.of("gone").at(0).dump(),
            R"({"type":"attributeComplete","attribute":"gone","bytes":0,"fromCache":false,"empty":true})");
  auto m = meta(3);
  EXPECT_FALSE(m.complete);
  EXPECT_TRUE(m.attributes["gone"].empty);
  EXPECT_EQ(m.attributes["gone"].size, 0u);
  // A body that fails the zlib check leaves neither a record nor a file, so a later sync does not
  // take it for a held column.
  EXPECT_FALSE(m.attributes.contains("garbage"));
  EXPECT_FALSE(fs::exists(col::deflate_file_path(gen(3), "garbage")));
  // An incomplete generation is not made current, so no state file appears for a database that had
  // none.
  EXPECT_FALSE(fs::exists(col::state_file_path(state_.root(), "db")));
  EXPECT_NE(events_.all.back()["type"], "generationComplete");
}

TEST_F(ColumnCommands, SyncOfNothingButFailuresCountsEveryColumnAsAnError) {
  answer_ = [](const StubRequest&) { return StubAnswer{403, {}, {}}; };
  // The repeated "a" counts once, which gives three errors, and the failed index does not stop "a"
  // and "b" from being tried.
  auto r = sync(3, {entry("index"), entry("a"), entry("a"), entry("b")});
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->complete);
  EXPECT_EQ(r->errors, 3u);
  // The manifest snapshot is written whether or not a column succeeds, but with nothing to record
  // no "meta.json" is created.
  EXPECT_EQ(names(gen(3)), std::vector<std::string>{"manifest.json"});
}

TEST_F(ColumnCommands, SyncWithoutIndexNeverCompletes) {
  // Both downloads succeed and there are no errors, yet the generation stays incomplete:
  // completeness requires the index, not just every listed column.
  auto r = sync(4, {entry("a"), entry("b")});
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->complete);
  EXPECT_EQ(r->fetched, 2u);
  EXPECT_FALSE(meta(4).complete);
  EXPECT_FALSE(fs::exists(col::state_file_path(state_.root(), "db")));
  for (const auto& e : events_.all) EXPECT_NE(e["type"], "generationComplete");
}

TEST_F(ColumnCommands, SyncRefusesABadNameBeforeWritingAnything) {
  // The first round has a good database name and a bad attribute; the second has both bad, and the
  // message names the database, so that is checked first. The valid "index" entry is not
  // downloaded either, because all names are checked up front.
  for (std::string bad_db : {"db", "../up"}) {
    auto r = sync_manifest(state_, bad_db, 2, {entry("index"), entry("a.b")}, {}, events_.sink(), clock_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ColumnarFetchError::Kind::Io);
    EXPECT_EQ(r.error().display(), "io: invalid path segment: " + (bad_db == "db" ? std::string("a.b") : bad_db));
  }
  EXPECT_FALSE(fs::exists(gen(2)));
  EXPECT_TRUE(stub_.requests().empty());
}

TEST_F(ColumnCommands, CompletionPromotesCollectsAndARepeatDownloadsNothing) {
  // 8 current, 7 previous.
  ASSERT_TRUE(col::save_db_state(state_.root(), "db", {8, 7}));
  put(gen(7) / "meta.json", R"({"exportVersion":7,"complete":true,"attributes":{}})");
  put(gen(8) / "meta.json", R"({"exportVersion":8,"complete":true,"attributes":{}})");
  std::vector<ManifestEntry> entries{entry("index"), entry("a"), entry("b")};
  ASSERT_TRUE(sync(9, entries));
  // Version 9 becomes current and 8 moves to previous. Version 7, the old previous one, is then no
  // longer referred to and its directory is removed.
  EXPECT_EQ(get(col::state_file_path(state_.root(), "db")), R"({"currentVersion":9,"previousVersion":8})");
  EXPECT_FALSE(fs::exists(gen(7)));
  EXPECT_TRUE(fs::exists(gen(8)));

  // A deleted column file still counts as held; nothing is fetched again.
  fs::remove(col::deflate_file_path(gen(9), "b"));
  auto requests = stub_.requests().size();
  events_.all.clear();
  // Moves the clock so that the new `last_synced_at` can be told from the one the first sync
  // wrote.
  now_ += 5000;
  auto again = sync(9, entries);
  ASSERT_TRUE(again);
  EXPECT_EQ(col::to_json(*again).dump(),
            R"({"exportVersion":9,"complete":true,"fetched":0,"fromCache":3,"empty":0,"errors":0})");
  EXPECT_EQ(stub_.requests().size(), requests);
  EXPECT_EQ(meta(9).last_synced_at, now_);
  // Completing the version that is already current must not shift it into the previous slot; that
  // would give 9 and 9 and lose the reference to 8.
  EXPECT_EQ(get(col::state_file_path(state_.root(), "db")), R"({"currentVersion":9,"previousVersion":8})");
  EXPECT_EQ(events_.all.back()["type"], "generationComplete");
  EXPECT_EQ(events_.of("a").at(0)["fromCache"], true);
}

TEST_F(ColumnCommands, ASyncAndAReadOfOneGenerationKeepEachOthersColumns) {
  std::promise<void> a_asked, read_done;
  // A shared future can be copied, which the handler needs because std::function only holds
  // copyable callables.
  auto read_done_future = read_done.get_future().share();
  answer_ = [&, read_done_future](const StubRequest& r) {
    if (r.target == "/a") {
      // A promise can be set only once, so this test relies on "/a" being requested a single time.
      a_asked.set_value();
      read_done_future.wait_for(test::kHangLimit);
    }
    return column_answer(r);
  };
  std::thread syncing([&] { ASSERT_TRUE(sync(6, {entry("index"), entry("a")})); });
  // Once "a" has been asked for, the index is done and the sync is in the middle of its work. The
  // read below then records "x" while the answer for "a" is still held back.
  ASSERT_EQ(a_asked.get_future().wait_for(test::kHangLimit), std::future_status::ready);
  auto read = get_column(state_, "db", 6, "x", "k/x", stub_.base() + "/x", false);
  read_done.set_value();
  syncing.join();
  ASSERT_TRUE(read);
  // The sync records "a" after the read recorded "x". Had it written back the copy it held before,
  // "x" would be missing here; rereading the record under the meta lock keeps all three.
  auto m = meta(6);
  EXPECT_TRUE(m.attributes.contains("index"));
  EXPECT_TRUE(m.attributes.contains("a"));
  EXPECT_TRUE(m.attributes.contains("x"));
}

TEST_F(ColumnCommands, ReadAnswersTheCachedFileOrDownloadsAndStoresIt) {
  auto url = stub_.base() + "/title";
  // A first read creates the generation's record of that column alone.
  auto first = get_column(state_, "db", 2, "title", "k/title", url, false);
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(*first, zlib_of("column title"));
  auto m = meta(2);
  EXPECT_FALSE(m.complete);
  EXPECT_EQ(m.attributes.size(), 1u);
  EXPECT_EQ(m.attributes["title"].key, "k/title");
  EXPECT_EQ(stub_.requests().size(), 1u);

  // Cached: the file as stored, without the network, even with no address.
  put(col::deflate_file_path(gen(2), "title"), "as stored");
  EXPECT_EQ(get_column(state_, "db", 2, "title", "k/title", std::nullopt, false), "as stored");
  EXPECT_EQ(stub_.requests().size(), 1u);
  // `fresh` passes over the cached file, so without an address the read fails even though the
  // bytes are on disk.
  EXPECT_EQ(get_column(state_, "db", 2, "title", "k/title", std::nullopt, true).error(),
            ColumnarFetchError::offline("title"));

  // A deleted file is fetched again.
  fs::remove(col::deflate_file_path(gen(2), "title"));
  // The record still lists the column, but a read also needs the file. A sync differs here: it
  // goes by the record alone.
  EXPECT_EQ(get_column(state_, "db", 2, "title", "k/title", url, false), zlib_of("column title"));
  EXPECT_EQ(stub_.requests().size(), 2u);

  // The attribute is refused for its slash even though the address given is a working one.
  EXPECT_EQ(get_column(state_, "db", 2, "a/b", "k", url, false).error().display(), "io: invalid path segment: a/b");
}

TEST_F(ColumnCommands, ReadRefusesWhatCannotBeStored) {
  answer_ = [](const StubRequest& r) {
    if (r.target == "/gone") return StubAnswer{404, {}, {}};
    if (r.target == "/same") return StubAnswer{304, {}, {}};
    if (r.target == "/expired") return StubAnswer{403, {}, {}};
    return StubAnswer{200, {}, {"not a zlib stream"}};
  };
  auto read = [&](const std::string& attribute) {
    return get_column(state_, "db", 2, attribute, "k", stub_.base() + "/" + attribute, false);
  };
  // The 404 is stored as an empty column, so the second read gets the same error from the record
  // and the request count stays at 1.
  EXPECT_EQ(read("gone").error(), ColumnarFetchError::empty());
  EXPECT_TRUE(meta(2).attributes["gone"].empty);
  EXPECT_EQ(read("gone").error(), ColumnarFetchError::empty());
  EXPECT_EQ(stub_.requests().size(), 1u);  // the second was refused from the record
  EXPECT_EQ(read("same").error(), ColumnarFetchError::http(304, "unexpected 304 for same"));
  EXPECT_EQ(read("expired").error(), ColumnarFetchError::url_expired());
  // The error carries the status the server gave, 200, because the request succeeded and only the
  // body was rejected.
  EXPECT_EQ(read("garbage").error(), ColumnarFetchError::http(200, "zlib validation failed for garbage"));
  EXPECT_FALSE(meta(2).attributes.contains("garbage"));
}

TEST_F(ColumnCommands, RevalidationChecksRecordedChangeableColumnsByTheirTags) {
  answer_ = [](const StubRequest& r) {
    if (r.target == "/status" || r.target == "/family" || r.target == "/citations") {
      if (r.target == "/status") return StubAnswer{304, {}, {}};
      return StubAnswer{404, {}, {}};
    }
    if (r.target == "/figures") return StubAnswer{403, {}, {}};
    return StubAnswer{200, {{"ETag", "\"new\""}}, {zlib_of("changed")}};
  };
  GenerationMeta m;
  m.export_version = 2;
  // Records a column as an earlier sync might have left it, with size 5, or 0 when it is empty.
  auto rec = [&](const std::string& a, std::optional<std::string> etag, bool empty = false) {
    m.attributes[a] = {"k/" + a, std::move(etag), 1, empty ? 0u : 5u, empty};
  };
  rec("status", "\"s1\"");
  rec("legal_events", "\"l1\"");
  rec("family", std::nullopt, true);  // empty already
  rec("citations", "\"c1\"");
  rec("figures", "\"f1\"");
  rec("assignees", "\"a1\"");  // its entry has no address
  rec("title", "\"t1\"");      // never revalidated
  ASSERT_TRUE(col::write_generation_meta(gen(2), m));
  std::vector<ManifestEntry> entries{entry("title"),     entry("status"),     entry("legal_events"),
                                     entry("family"),    entry("citations"),  entry("figures"),
                                     entry("grant_date")};  // not recorded
  entries.push_back({"assignees", "k/assignees", std::nullopt});
  auto r = revalidate(state_, "db", 2, entries, false, events_.sink(), clock_);
  ASSERT_TRUE(r) << r.error().display();
  // Five columns are checked: status, legal_events, family, citations and figures. Left out are
  // grant_date (not recorded), assignees (no address) and title (not in kRevalidatedAttributes).
  // Only two changed: legal_events has new bytes and citations became empty. The 404 for family
  // changes nothing, as it was empty already.
  EXPECT_EQ(col::to_json(*r).dump(), R"({"checked":5,"changed":["legal_events","citations"],"throttled":false})");

  std::map<std::string, std::string> sent_tags;
  for (const auto& req : stub_.requests())
    for (const auto& [name, value] : req.headers)
      if (name == "If-None-Match") sent_tags[req.target] = value;
  // family is missing here because it has no stored tag to send.
  EXPECT_EQ(sent_tags, (std::map<std::string, std::string>{{"/status", "\"s1\""}, {"/legal_events", "\"l1\""},
                                                           {"/citations", "\"c1\""}, {"/figures", "\"f1\""}}));
  std::vector<std::string> sent;
  for (const auto& e : events_.all) sent.push_back(e.dump());
  // Events follow the order of kRevalidatedAttributes, not that of the manifest. A column that
  // became empty is reported without an etag, and unchanged columns send nothing.
  EXPECT_EQ(sent, (std::vector<std::string>{
                      R"({"type":"columnChanged","attribute":"legal_events","etag":"\"new\""})",
                      R"({"type":"columnChanged","attribute":"citations"})",
                      R"({"type":"syncError","attribute":"figures","kind":"urlExpired","message":"presigned url expired"})"}));
  auto after = meta(2);
  // The time is recorded even though figures failed; one failed column does not undo the run.
  EXPECT_EQ(after.last_revalidated_at, now_);
  EXPECT_EQ(after.attributes["legal_events"].etag, "\"new\"");
  EXPECT_EQ(get(col::deflate_file_path(gen(2), "legal_events")), zlib_of("changed"));
  EXPECT_TRUE(after.attributes["citations"].empty);
  // A 304 leaves the record exactly as it was.
  EXPECT_EQ(after.attributes["status"], m.attributes["status"]);
}

TEST_F(ColumnCommands, RevalidationRunsOncePerIntervalUnlessForced) {
  auto run = [&](std::string database, bool force) {
    auto r = revalidate(state_, database, 2, {}, force, events_.sink(), clock_);
    EXPECT_TRUE(r);
    return col::to_json(*r).dump();
  };
  const std::string ran = R"({"checked":0,"changed":[],"throttled":false})";
  const std::string throttled = R"({"checked":0,"changed":[],"throttled":true})";
  // No "meta.json": nothing to check, but the time is taken.
  EXPECT_EQ(run("db", false), ran);
  now_ += 600000;
  EXPECT_EQ(run("db", false), throttled);
  // A throttled call does not move the stored time, so repeated calls cannot keep pushing the next
  // run further away.
  EXPECT_EQ(state_.revalidated_at("db"), now_ - 600000);
  EXPECT_EQ(run("db", true), ran);
  // A forced run restarts the interval, which the following steps count from here.
  EXPECT_EQ(state_.revalidated_at("db"), now_);
  // One millisecond short of the 900000 interval is still throttled, while "other" runs because
  // each database has its own time. The single millisecond added below reaches the limit exactly,
  // and that is enough to run.
  now_ += 899999;
  EXPECT_EQ(run("db", false), throttled);
  EXPECT_EQ(run("other", false), ran);
  now_ += 1;
  EXPECT_EQ(run("db", false), ran);
  EXPECT_FALSE(fs::exists(gen(2)));
}

TEST_F(ColumnCommands, OfTwoRevalidationsStartedTogetherOnlyOneRuns) {
  for (int round = 0; round < 20; ++round) {
    // A full interval passes before each round, so exactly one run is due. The clock is changed
    // only while neither thread is running, since both read it without a lock.
    now_ += 900000;
    std::atomic<int> ran{0};
    auto one = [&] {
      auto r = revalidate(state_, "db", 2, {}, false, events_.sink(), clock_);
      // Both calls succeed, and the loser is told apart by `throttled`. If checking the time and
      // taking it were separate steps, both threads could pass the check and the count would be 2;
      // the rounds repeat to give such an overlap more chances to show.
      if (r && !r->throttled) ++ran;
    };
    std::thread a(one), b(one);
    a.join();
    b.join();
    EXPECT_EQ(ran, 1) << "round " << round;
  }
}

}  // namespace
}  // namespace zentrova::commands::columnar
