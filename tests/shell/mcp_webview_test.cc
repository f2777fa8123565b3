// The MCP endpoint end to end: a page in the real web view (under Xvfb)
// opens a session through the bridge and answers the tool calls that a
// stand-in agent program makes with the curl program.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <sstream>

#include "app/app.h"
#include "commands/mcp/mcp_state.h"
#include "e2e_window.h"
#include "test_support.h"
#include "missing.h"

namespace zentrova::app {
namespace {

using nlohmann::json;

// Members that close each expected result object. There are no outer braces, because the text is
// spliced in after a body's own members.
constexpr std::string_view kMeta =
    R"("resultType":"complete","_meta":{"io.modelcontextprotocol/serverInfo":{"name":"zentrova-local","title":"Zentrova","version":"1"}})";

// The test holds `state_` together with the application, so it can read the session and pending
// counts directly. Since `state_` is declared before `app_`, it is destroyed after it.
class McpWebViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::use_shared_xvfb() || !gtk_init_check(nullptr, nullptr)) ZENTROVA_MISSING() << "no X server";
    app_.states.manage(state_);
    ASSERT_TRUE(test::open_e2e_window(app_, "mcp.html"));
    attach_bridge(app_, shipped_command_table());
    // `window.mcpStart` can only be called once the page's script has run, so the load has to
    // finish first.
    ASSERT_TRUE(test::pump_main_loop_until(
        [&] { return !webkit_web_view_is_loading(app_.main_window->web_view()); }, test::kHangLimit));
  }

  std::shared_ptr<commands::mcp::McpState> state_ = std::make_shared<commands::mcp::McpState>();
  Application app_;
};

TEST_F(McpWebViewTest, AnAgentProgramsCallsAreAnsweredByThePage) {
  auto* view = app_.main_window->web_view();
  json info = json::parse(test::evaluate_in_page(view, "window.mcpStart()"));
  ASSERT_TRUE(info.is_object()) << info.dump();
  const std::string url = info["url"], token = info["token"];

  test::ChildProcess agent({ZENTROVA_MCP_AGENT, url, token}, {});
  // Stays empty while the agent runs. The zero timeout below only polls: a blocking wait would
  // stop the main loop, and with it the answers the agent needs to finish.
  std::optional<int> status;
  // The page answers on this thread's main loop while the agent waits.
  ASSERT_TRUE(test::pump_main_loop_until(
      [&] { return (status = agent.wait(std::chrono::milliseconds(0))).has_value(); }, test::kHangLimit))
      << agent.output();
  ASSERT_EQ(*status, 0) << agent.output();

  std::vector<std::string> lines;
  std::istringstream out(agent.output());
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  // Wraps a body as a whole reply: `"a":1` becomes
  // `{"jsonrpc":"2.0","id":1,"result":{"a":1,"resultType":...}}`. The comma is always added, so an
  // empty body would give invalid JSON.
  auto result = [](std::string_view body) {
    return std::string(R"({"jsonrpc":"2.0","id":1,"result":{)") + std::string(body) + "," + std::string(kMeta) + "}}";
  };
  // Compared as text, so member order and spacing count too. A failing tool is still a result,
  // with `isError` true.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       result(R"("supportedVersions":["2026-07-28"],"capabilities":{"tools":{}},"ttlMs":3600000,"cacheScope":"private","instructions":"Be brief.")"),
                       result(R"("tools":[{"name":"search","description":"Searches","inputSchema":{"type":"object"}},{"name":"lookup"},{"name":"fail"}],"ttlMs":300000,"cacheScope":"private")"),
                       result(R"("content":[{"type":"text","text":"found graphene"}],"isError":false)"),
                       result(R"("content":[{"type":"text","text":"one hit"}],"isError":false,"structuredContent":{"hits":["EP1"]})"),
                       result(R"("content":[{"type":"text","text":"that failed"}],"isError":true)"),
                       "401",
                   }));

  json records = json::parse(test::evaluate_in_page(view, "window.mcpRecords"));
  // Five results but three records: the first two replies leave none in the page.
  ASSERT_EQ(records.size(), 3u) << records.dump();
  EXPECT_EQ(records[0]["kind"], "call");
  EXPECT_EQ(records[0]["name"], "search");
  EXPECT_EQ(records[0]["arguments"], (json{{"q", "graphene"}}));
  // An empty object, not null.
  EXPECT_EQ(records[2]["arguments"], json::object());
  // Checked before `mcp_stop`, so stopping cannot be what emptied it.
  EXPECT_EQ(state_->pending_count(), 0u);

  // Dumping the token as JSON quotes and escapes it for the script.
  json stopped = json::parse(test::evaluate_in_page(
      view, "window.__ZENTROVA_IPC__.invoke('mcp_stop', {token: " + json(token).dump() + "})"));
  EXPECT_EQ(stopped, nullptr);
  EXPECT_EQ(state_->session_count(), 0u);
}

}  // namespace
}  // namespace zentrova::app
