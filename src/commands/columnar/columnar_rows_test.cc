// The columnar rows through the real dispatch, and the start-up collection's log lines.
#include "commands/columnar/columnar_rows.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <stdexcept>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "base/log.h"
#include "columnar/cache_files.h"
#include "commands/columnar/boot_gc.h"
#include "commands/kit/test_host.h"

namespace zentrova::commands::columnar {
namespace {

namespace fs = std::filesystem;
using kit::Json;
using zentrova::columnar::CollectionResult;
using zentrova::columnar::ColumnarFetchError;
using zentrova::columnar::ColumnarState;

class ColumnarRows : public ::testing::Test {
 protected:
  ColumnarRows() { host_.states.manage(state_); }
  ~ColumnarRows() override { fs::remove_all(root_); }

  kit::TestHost::Answer call(std::string name, Json payload) { return host_.call(table_, std::move(name), std::move(payload)); }

  fs::path root_ = fs::temp_directory_path() / ("zentrova-columnar-rows-" + std::to_string(::getpid()));
  std::shared_ptr<ColumnarState> state_ = std::make_shared<ColumnarState>(root_ / "columnar");
  kit::CommandTable table_{columnar_rows()};
  kit::TestHost host_;
};

TEST_F(ColumnarRows, StatusAnswersTheRecordAndRejectsWithTheErrorObject) {
  EXPECT_TRUE(fs::is_directory(root_ / "columnar"));
  auto fresh = call("columnar_status", Json{{"database", "db_01-A"}});
  EXPECT_EQ(fresh.status, 200);
  EXPECT_EQ(fresh.body.dump(), R"({"currentVersion":null,"previousVersion":null,"complete":false,)"
                               R"("lastSyncedAt":null,"lastRevalidatedAt":null,"totalBytes":0})");
  auto bad = call("columnar_status", Json{{"database", "a.b"}});
  EXPECT_NE(bad.status, 200);
  EXPECT_EQ(bad.body.dump(), R"({"kind":"io","message":"invalid path segment: a.b"})");
  auto missing = call("columnar_status", Json::object());
  EXPECT_NE(missing.status, 200);
  EXPECT_TRUE(missing.body.is_string());
}

TEST(ColumnarBootCollection, LogsEachOutcome) {
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  base::add_log_sink(sink);
  run_boot_collection([] { return zentrova::columnar::ColumnarResult<CollectionResult>(CollectionResult{3, 120}); });
  run_boot_collection([] {
    return zentrova::columnar::ColumnarResult<CollectionResult>(std::unexpected(ColumnarFetchError::io("bad state")));
  });
  run_boot_collection([]() -> zentrova::columnar::ColumnarResult<CollectionResult> {
    throw std::runtime_error("worker gone");
  });
  auto lines = sink->last_formatted();
  auto has = [&](const std::string& text) {
    return std::ranges::any_of(lines, [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(has("[info] columnar boot gc: removed 3 generations, freed 120 bytes"));
  EXPECT_TRUE(has("[warning] columnar boot gc failed: io: bad state"));
  EXPECT_TRUE(has("[warning] columnar boot gc task failed: worker gone"));
}

}  // namespace
}  // namespace zentrova::commands::columnar
