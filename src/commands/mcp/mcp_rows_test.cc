// The MCP rows through the dispatch: how each runs, the argument errors of
// the shell, and a session opened by the row answering on the endpoint.
#include "commands/mcp/mcp_rows.h"

#include <gtest/gtest.h>

#include <future>

#include "commands/kit/test_host.h"
#include "commands/mcp/mcp_commands.h"
#include "commands/mcp/mcp_test_support.h"

namespace zentrova::commands::mcp {
namespace {

using kit::Json;

struct Answer {
  int status;
  Json body;
};

class McpRows : public ::testing::Test {
 protected:
  // The host is given the very McpState the fixture holds, so a test can read session_count
  // directly after a row has run.
  McpRows() { host.states.manage(state); }

  // Sends one command through the real dispatch and hands back a future for its answer. The
  // promise sits behind a shared pointer because an async row may answer after this function has
  // returned; the responder's copy keeps it alive until then.
  std::future<Answer> dispatch(std::string name, Json args) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answer = promise->get_future();
    shell::CommandRequest r;
    r.name = std::move(name);
    r.payload = std::move(args);
    r.responder = shell::Responder([promise](int status, std::string, std::string body) {
      // A promise takes one value, so a row that answered twice would throw here.
      promise->set_value({status, Json::parse(body)});
    });
    EXPECT_TRUE(kit::dispatch_command(table, host, std::move(r)));
    return answer;
  }

  std::shared_ptr<McpState> state = std::make_shared<McpState>();
  kit::TestHost host;
  kit::CommandTable table{mcp_rows()};
};

TEST_F(McpRows, RunAsTheirModesSay) {
  const std::pair<std::string_view, kit::Mode> modes[] = {
      {"mcp_start", kit::Mode::async}, {"mcp_stop", kit::Mode::sync}, {"mcp_resolve", kit::Mode::inline_}};
  for (const auto& [name, mode] : modes) {
    // A missing row ends the test at the assertion, before its mode is read through a null
    // pointer.
    const auto* row = table.find(name);
    ASSERT_NE(row, nullptr) << name;
    EXPECT_EQ(row->mode, mode) << name;
  }
}

// Each case spoils one argument and expects status 400 with the message as a plain JSON string.
// Waiting on the future inside the loop runs the cases one after another.
TEST_F(McpRows, ArgumentErrorsAreTheShells) {
  struct Case {
    std::string name;
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {"mcp_start", {{"tools", {{{"description", "d"}}}}, {"onCall", "__CHANNEL__:1"}},
       "invalid args `tools` for command `mcp_start`: missing field `name`"},
      {"mcp_start", {{"tools", {"x"}}, {"onCall", "__CHANNEL__:1"}},
       R"(invalid args `tools` for command `mcp_start`: invalid type: string "x", expected struct ToolDescriptor)"},
      {"mcp_start", {{"tools", Json::array()}, {"onCall", "7"}},
       "invalid args `onCall` for command `mcp_start`: invalid channel value `7`, expected a string in the "
       "`__CHANNEL__:ID` format"},
      {"mcp_start", {{"tools", Json::array()}, {"instructions", 3}, {"onCall", "__CHANNEL__:1"}},
       "invalid args `instructions` for command `mcp_start`: invalid type: integer `3`, expected a string"},
      {"mcp_resolve", Json::object(), "invalid args `id` for command `mcp_resolve`: command mcp_resolve missing required key id"},
      {"mcp_stop", Json::object(), "invalid args `token` for command `mcp_stop`: command mcp_stop missing required key token"},
  };
  for (const auto& c : cases) {
    auto a = dispatch(c.name, c.args).get();
    EXPECT_EQ(a.status, 400) << c.name;
    EXPECT_EQ(a.body, Json(c.error)) << c.name;
  }
  // Four of the cases aim at mcp_start, so a count of zero shows that a refused argument stops the
  // command before a session exists.
  EXPECT_EQ(state->session_count(), 0u);
}

// Follows one session through its life: started by a row, listed and called over HTTP, then
// stopped.
TEST_F(McpRows, AStartedSessionServesAndStopAndResolveAnswerNull) {
  auto started = dispatch("mcp_start", {{"tools", {{{"name", "search"}, {"description", "d"}}}},
                                        {"instructions", nullptr},
                                        {"onCall", "__CHANNEL__:9"}})
                     .get();
  ASSERT_EQ(started.status, 200) << started.body.dump();
  std::vector<std::string> keys;
  // Keys are gathered in iteration order, so the check covers their order as well as their names.
  for (const auto& [k, v] : started.body.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"url", "config", "token"}));
  const std::string url = started.body["url"], token = started.body["token"];

  testing::Client c;
  testing::Rpc list{"tools/list"};
  auto r = c.request("POST", url, list.headers(token), list.body());
  // Comparing dumped text also pins the member order: "name" stays before "description", as it was
  // given.
  EXPECT_EQ(Json::parse(r.body)["result"]["tools"].dump(), R"([{"name":"search","description":"d"}])");
  // No page holds the channel: the call cannot reach the front end.
  testing::Rpc search{"tools/call", {{"name", "search"}}};
  r = c.request("POST", url, search.headers(token), search.body());
  EXPECT_EQ(Json::parse(r.body)["result"]["content"][0]["text"], "Zentrova could not run that tool.");

  // An id that was never issued is answered with null, not with an error.
  EXPECT_EQ(dispatch("mcp_resolve", {{"id", "never-issued"}, {"value", 1}}).get().body, Json(nullptr));
  EXPECT_EQ(dispatch("mcp_stop", {{"token", token}}).get().body, Json(nullptr));
  // Stopping the same token a second time gives the same null answer, so a repeated stop is
  // harmless to the caller.
  EXPECT_EQ(dispatch("mcp_stop", {{"token", token}}).get().body, Json(nullptr));
  EXPECT_EQ(state->session_count(), 0u);
  // The listing that worked before now gets 401, since the stopped session's token no longer
  // matches.
  EXPECT_EQ(c.request("POST", url, list.headers(token), list.body()).status, 401);
}

}  // namespace
}  // namespace zentrova::commands::mcp
