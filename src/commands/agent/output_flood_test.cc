// An agent session's program that floods its output: the page still gets its
// calls' answers at once, memory stays bounded, and a line over the limit is
// cut while the next one arrives whole.
#include <fmt/format.h>

#include "commands/agent/agent_rows.h"
#include "commands/agent/agent_test_support.h"
#include "commands/agent/flood_test_support.h"
#include "commands/agent/line_pump.h"
#include "store/state/lifecycle.h"

namespace zentrova::commands::agent {
namespace {

using namespace testing;

class OutputFlood : public AgentTest {};

TEST_F(OutputFlood, CallsAreAnsweredAndMemoryStaysBoundedWhile200MbArrive) {
  constexpr std::size_t kLines = 1'000'000, kLength = 200;
  FloodWatch watch;
  kit::TestHost host;
  host.page = watch.page().page();
  host.states.manage(agents_);
  host.states.manage(harness_);
  host.states.manage(store::make_store_state(dir_.path() / "store", dir_.path() / "col"));
  kit::CommandTable table(agent_rows());
  harness_->stand_in_env = {{"FAKE_AGENT_FLOOD", fmt::format("{}:{}", kLines, kLength)}};

  watch.begin();
  auto started = host.call(table, "start_agent",
                           Json{{"spawn", {{"binary", claude_.string()}, {"sessionId", "flood"}}},
                                {"onEvent", "__CHANNEL__:3"}});
  ASSERT_EQ(started.status, 200) << started.body.dump();
  // A call the page makes of this very session while it floods.
  watch.keep_calling(host, table, "send_agent_line", Json{{"sessionId", "flood"}, {"line", "{}"}});
  ASSERT_TRUE(watch.wait_end());

  print_figures("agent session", watch);
  EXPECT_EQ(watch.lines(), kLines);
  EXPECT_EQ(watch.bytes(), kLines * kLength);
  EXPECT_FALSE(watch.unanswered());
  EXPECT_GE(watch.calls(), 10u);
  EXPECT_LT(watch.median(), kTypicalAnswer);
  EXPECT_LT(watch.longest(), kLongestAnswer);
  EXPECT_LT(watch.growth(), 64 << 20);
  auto counts = watch.page().counts();
  EXPECT_FALSE(counts.unreadable);
  EXPECT_EQ(counts.most_waiting, 1u);
  EXPECT_LE(counts.largest_script, shell::Page::kBatchBytes + 64);
}

TEST_F(OutputFlood, ALineOverTheLimitIsCutAndTheNextArrivesWhole) {
  Records records;
  auto s = spawn("long", {{"FAKE_AGENT_FLOOD", fmt::format("1:{},1:10,1:{}", 5 << 20, kMaxLineBytes)}});
  ASSERT_TRUE(start(s, records));
  auto got = records.until_exit();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0]["line"], std::string(kMaxLineBytes, 'x') + std::string(kLineCutMarker));
  EXPECT_EQ(got[1]["line"], std::string(10, 'x'));
  // A line of just the limit is whole.
  EXPECT_EQ(got[2]["line"], std::string(kMaxLineBytes, 'x'));
  EXPECT_EQ(got[3], (Json{{"type", "exit"}, {"code", 0}}));
}

}  // namespace
}  // namespace zentrova::commands::agent
