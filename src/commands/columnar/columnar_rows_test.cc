// The columnar rows through the real dispatch, and the start-up collection's log lines.
#include "commands/columnar/columnar_rows.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "base/log.h"
#include "columnar/cache_files.h"
#include "commands/columnar/boot_gc.h"
#include "commands/kit/test_host.h"
#include "http_stub.h"
#include "hang_limit.h"

namespace zentrova::commands::columnar {
namespace {

namespace fs = std::filesystem;
using kit::Json;
using zentrova::columnar::CollectionResult;
using zentrova::columnar::ColumnarFetchError;
using zentrova::columnar::ColumnarState;

// Sends commands through a real table and a test host, against a state rooted in a temporary
// folder named after the process. The order of the members matters: root_ stands above state_
// because state_'s initializer reads it.
class ColumnarRows : public ::testing::Test {
 protected:
  // All members are built before this body runs, so host_ is ready to take the state that the
  // rows' state<ColumnarState> argument looks up.
  ColumnarRows() { host_.states.manage(state_); }
  // The process id gives every test in this run the same folder, so it is removed to let the next
  // one start empty.
  ~ColumnarRows() override { fs::remove_all(root_); }

  kit::TestHost::Answer call(std::string name, Json payload) { return host_.call(table_, std::move(name), std::move(payload)); }

  fs::path root_ = fs::temp_directory_path() / ("zentrova-columnar-rows-" + std::to_string(::getpid()));
  std::shared_ptr<ColumnarState> state_ = std::make_shared<ColumnarState>(root_ / "columnar");
  kit::CommandTable table_{columnar_rows()};
  kit::TestHost host_;
};

TEST_F(ColumnarRows, StatusAnswersTheRecordAndRejectsWithTheErrorObject) {
  // The folder is there before the first command; setting up the fixture made it.
  EXPECT_TRUE(fs::is_directory(root_ / "columnar"));
  auto fresh = call("columnar_status", Json{{"database", "db_01-A"}});
  EXPECT_EQ(fresh.status, 200);
  // A database that was never synced is not an error: it answers nulls and zero. Comparing the
  // dumped text pins the order of the keys as well as their values.
  EXPECT_EQ(fresh.body.dump(), R"({"currentVersion":null,"previousVersion":null,"complete":false,)"
                               R"("lastSyncedAt":null,"lastRevalidatedAt":null,"totalBytes":0})");
  // A dot is refused in a database name, while the letters, digits, underscore and hyphen of
  // `db_01-A` passed above. The handler's own error arrives as an object with a kind and a
  // message.
  auto bad = call("columnar_status", Json{{"database", "a.b"}});
  EXPECT_NE(bad.status, 200);
  EXPECT_EQ(bad.body.dump(), R"({"kind":"io","message":"invalid path segment: a.b"})");
  // Without the key the call fails before the handler runs, so the rejection is a plain string and
  // not the error object.
  auto missing = call("columnar_status", Json::object());
  EXPECT_NE(missing.status, 200);
  EXPECT_TRUE(missing.body.is_string());
}

TEST_F(ColumnarRows, SyncRunsToItsEndWhenThePageHasGoneAndReadAnswersRawBytes) {
  // The length is given because the data holds zero bytes; without it the string would end after
  // the first three.
  const std::string column("x\x9c\x03\x00\x00\x00\x00\x01", 8);  // an empty zlib stream
  test::HttpStub stub([&](const test::StubRequest&) { return test::StubAnswer{200, {}, {column}}; });
  Json entries = Json::array({{{"attribute", "index"}, {"key", "k/i"}, {"url", stub.base() + "/index"}},
                              {{"attribute", "title"}, {"key", "k/t"}, {"url", stub.base() + "/title"}}});
  // No page behind the channel: every record is dropped, the sync goes on.
  auto synced = call("columnar_sync_manifest", Json{{"database", "db"},
                                                    {"exportVersion", 3},
                                                    {"entries", entries},
                                                    {"prefetch", Json::array()},
                                                    {"onEvent", "__CHANNEL__:7"}});
  EXPECT_EQ(synced.status, 200);
  // Both entries are downloaded although `prefetch` is empty, and the four counts add up to the
  // two entries sent.
  EXPECT_EQ(synced.body.dump(),
            R"({"exportVersion":3,"complete":true,"fetched":2,"fromCache":0,"empty":0,"errors":0})");

  // Dispatched with its own responder because call() answers with a Json body, and these
  // compressed bytes are not JSON text.
  std::promise<std::pair<int, std::string>> answered;
  shell::CommandRequest r;
  r.name = "columnar_get_column";
  r.payload = Json{{"database", "db"}, {"exportVersion", 3}, {"attribute", "title"}, {"key", "k/t"}};
  r.responder = shell::Responder([&](int status, std::string, std::string body) {
    answered.set_value({status, std::move(body)});
  });
  ASSERT_TRUE(kit::dispatch_command(table_, host_, std::move(r)));
  // Taking the future after the dispatch loses nothing: an answer that has already come waits in
  // the promise.
  auto future = answered.get_future();
  ASSERT_EQ(future.wait_for(test::kHangLimit), std::future_status::ready);
  auto [status, body] = future.get();
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, column);

  // `force` may be left out, but the entry lacks `attribute`, so the call is rejected while its
  // arguments are read.
  auto bad_entries = call("columnar_revalidate", Json{{"database", "db"},
                                                      {"exportVersion", 3},
                                                      {"entries", Json::array({{{"key", "k"}}})},
                                                      {"onEvent", "__CHANNEL__:8"}});
  EXPECT_NE(bad_entries.status, 200);
  EXPECT_NE(bad_entries.body.get<std::string>().find("missing field `attribute`"), std::string::npos);
}

// Covers the three ways a collection can end: a result, a returned error and a thrown exception.
// The lines are read straight after the calls, so each call must have logged by the time it
// returns.
TEST(ColumnarBootCollection, LogsEachOutcome) {
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  base::add_log_sink(sink);
  run_boot_collection([] { return zentrova::columnar::ColumnarResult<CollectionResult>(CollectionResult{3, 120}); });
  run_boot_collection([] {
    return zentrova::columnar::ColumnarResult<CollectionResult>(std::unexpected(ColumnarFetchError::io("bad state")));
  });
  // The return type is spelled out because a lambda that only throws would be deduced to return
  // void.
  run_boot_collection([]() -> zentrova::columnar::ColumnarResult<CollectionResult> {
    throw std::runtime_error("worker gone");
  });
  auto lines = sink->last_formatted();
  auto has = [&](const std::string& text) {
    return std::ranges::any_of(lines, [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(has("[info] columnar boot gc: removed 3 generations, freed 120 bytes"));
  // A returned error is logged as "failed" with its kind in front of the message; an exception is
  // logged as "task failed" with its what() text.
  EXPECT_TRUE(has("[warning] columnar boot gc failed: io: bad state"));
  EXPECT_TRUE(has("[warning] columnar boot gc task failed: worker gone"));
}

}  // namespace
}  // namespace zentrova::commands::columnar
