// The stand-in programs behave as the harness relies on the real ones to:
// versions, sign-in status, sign-in and sign-out in the configuration home,
// and line output of agent runs.
#include "fake_agent.h"

#include <future>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/child_process.h"
#include "commands/coding_agents/cli_env.h"
#include "commands/coding_agents/packages.h"
#include "test_support.h"

namespace zentrova::test {
namespace {

namespace fs = std::filesystem;
using commands::kit::HarnessKind;

class FakeAgentTest : public ::testing::Test {
 protected:
  // The guard keeps io_.run() from returning while no child is running, as is the case before the
  // first run() and between two of them.
  FakeAgentTest() : guard_(io_.get_executor()), runner_([this] { io_.run(); }) {
    harness_ = dir_.path() / "harness";
    // The managed places of both kinds.
    install_fake_agent(harness_ / "claude" / "claude");
    // Both files must lie where managed_harness_binary looks, because run() uses its result
    // without a check.
    install_fake_agent(harness_ / "codex" / "vendor/x86_64-unknown-linux-musl/bin/codex");
  }
  ~FakeAgentTest() override {
    // The guard goes first: with it in place io_.run() would not return and the join would wait
    // forever.
    guard_.reset();
    runner_.join();
  }

  base::RunOutput run(HarnessKind kind, std::vector<std::string> args, std::optional<fs::path> account,
                      std::string input = {}, std::map<std::string, std::string> vars = {}) {
    base::ChildOptions o;
    o.program = *commands::coding_agents::managed_harness_binary(harness_, kind);
    o.args = std::move(args);
    // emplace keeps a HOME the caller has set; otherwise the home lies in the temporary folder,
    // away from the user's own sign-in.
    vars.emplace("HOME", (dir_.path() / "home").string());
    o.env = commands::coding_agents::harness_start_env(kind, account, vars);
    o.work_dir = commands::coding_agents::harness_work_dir(harness_);
    std::promise<std::expected<base::RunOutput, base::RunFailure>> p;
    base::run_to_end(io_, o, std::move(input), test::kHangLimit, true,
                     [&p](auto r) { p.set_value(std::move(r)); });
    // run_to_end reports through a callback, so the promise carries the result back to this
    // waiting thread.
    auto r = p.get_future().get();
    EXPECT_TRUE(r.has_value());
    // A failed run is recorded above and gives an empty output, so the caller's checks go on
    // instead of throwing.
    return r.value_or(base::RunOutput{});
  }

  TempDataDir dir_;
  fs::path harness_;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  // Declared last, because the thread uses io_ as soon as it is constructed.
  std::thread runner_;
};

TEST_F(FakeAgentTest, VersionsAreThePinnedOnesOrTheGivenText) {
  EXPECT_EQ(run(HarnessKind::claude, {"--version"}, std::nullopt).out, "2.1.321 (claude)\n");
  EXPECT_EQ(run(HarnessKind::codex, {"--version"}, std::nullopt).out, "codex-cli 0.167.2\n");
  EXPECT_EQ(run(HarnessKind::codex, {"--version"}, std::nullopt, "", {{"FAKE_AGENT_VERSION", "codex-cli 9.9.9"}}).out,
            "codex-cli 9.9.9\n");
}

TEST_F(FakeAgentTest, ClaudeSignInIsKeptInTheAccountFolder) {
  auto account = dir_.path() / "accounts/claude/a1";
  auto before = nlohmann::json::parse(run(HarnessKind::claude, {"auth", "status", "--json"}, account).out);
  EXPECT_EQ(before["authMethod"], "none");

  // The line on standard input is the sign-in code. This one is accepted; "wrong", at the end of
  // the test, exits with 1.
  auto login = run(HarnessKind::claude, {"auth", "login", "--claudeai"}, account, "123456\n",
                   {{"FAKE_AGENT_EMAIL", "a@b.test"}, {"FAKE_AGENT_PLAN", "pro"}});
  EXPECT_EQ(login.status.code, 0) << login.err;
  // The address is wrapped in a terminal hyperlink (escape sequence OSC 8, ended by BEL), so a
  // reader of this output must pick it out of the control characters.
  EXPECT_NE(login.out.find("\x1b]8;;https://example.test/login?code=1\x07"), std::string::npos) << login.out;

  auto status = nlohmann::json::parse(run(HarnessKind::claude, {"auth", "status", "--json"}, account).out);
  EXPECT_EQ(status["authMethod"], "claude.ai");
  EXPECT_EQ(status["email"], "a@b.test");
  EXPECT_EQ(status["subscriptionType"], "pro");
  // Another account, or none, is not signed in.
  EXPECT_EQ(nlohmann::json::parse(run(HarnessKind::claude, {"auth", "status", "--json"}, std::nullopt).out)["authMethod"],
            "none");

  EXPECT_EQ(run(HarnessKind::claude, {"auth", "logout"}, account).status.code, 0);
  EXPECT_EQ(nlohmann::json::parse(run(HarnessKind::claude, {"auth", "status", "--json"}, account).out)["authMethod"],
            "none");
  EXPECT_EQ(run(HarnessKind::claude, {"auth", "login", "--claudeai"}, account, "wrong\n").status.code, 1);
}

TEST_F(FakeAgentTest, CodexSignInLeavesAnIdentityTokenInItsHome) {
  auto account = dir_.path() / "accounts/codex/c1";
  auto out = run(HarnessKind::codex, {"login", "status"}, account);
  // Here a missing sign-in shows in the exit status and on standard error, where the other kind
  // prints JSON.
  EXPECT_EQ(out.status.code, 1);
  EXPECT_NE(out.err.find("Not logged in"), std::string::npos);

  EXPECT_EQ(run(HarnessKind::codex, {"login"}, account, "123456\n", {{"FAKE_AGENT_LOGIN_PLAIN", "1"}}).status.code, 0);
  EXPECT_EQ(run(HarnessKind::codex, {"login", "status"}, account).status.code, 0);
  auto auth = nlohmann::json::parse(read_text_file(account / "auth.json"));
  std::string token = auth["tokens"]["id_token"];
  // Two dots part the three sections of a JSON Web Token: header, payload and signature.
  EXPECT_EQ(std::count(token.begin(), token.end(), '.'), 2);

  EXPECT_EQ(run(HarnessKind::codex, {"logout"}, account).status.code, 0);
  EXPECT_FALSE(fs::exists(account / "auth.json"));
  auto forced = run(HarnessKind::codex, {"login", "status"}, account, "",
                    {{"FAKE_AGENT_STATUS_STDERR", "Error: NOT SIGNED IN"}, {"FAKE_AGENT_STATUS_EXIT", "1"}});
  // Compared whole, so the given text must arrive without an added line end.
  EXPECT_EQ(forced.err, "Error: NOT SIGNED IN");
}

TEST_F(FakeAgentTest, AgentRunsEchoWithTheAskedLineEndings) {
  auto r = run(HarnessKind::claude, {"-p"}, std::nullopt, "hi\n", {{"FAKE_AGENT_ECHO", "1"}, {"FAKE_AGENT_CRLF", "1"},
                                                                   {"FAKE_AGENT_EXIT", "7"}});
  // The input "hi\n" comes back with a CR before its LF, and the exit status 7 does not cost the
  // output.
  EXPECT_EQ(r.out, "echo:hi\r\n");
  EXPECT_EQ(r.status.code, 7);
}

}  // namespace
}  // namespace zentrova::test
