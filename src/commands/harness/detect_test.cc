#include "commands/harness/detect.h"

#include <fstream>

#include "base/base64.h"
#include "commands/harness/auth_probe.h"
#include "commands/harness/harness_fixture.h"
#include "commands/harness/harness_rows.h"
#include "commands/kit/test_host.h"

namespace zentrova::commands::harness {
namespace {

namespace fs = std::filesystem;
using fixtures::ScopedEnv;
using State = AuthOutcome::State;

// Encodes without padding by collecting 8 bits per byte and handing out 6 at a time. For "e"
// (01100101) the first six bits are 25, "Z"; the remaining 01 is filled up to 010000, 16, "Q",
// giving "ZQ".
std::string b64url(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t bits = 0;
  int held = 0;
  for (unsigned char c : bytes) {
    // Bits already handed out may stay in the upper part or fall off the top; the mask with 63
    // keeps them out of the result.
    bits = (bits << 8) | c;
    held += 8;
    while (held >= 6) out.push_back(kAlphabet[(bits >> (held -= 6)) & 63]);
  }
  // One byte left over from a group of three leaves 2 bits here and two bytes leave 4; zeros on
  // the right complete the last character.
  if (held > 0) out.push_back(kAlphabet[(bits << (6 - held)) & 63]);
  return out;
}

// Builds a token of three parts joined by dots, with the payload in the middle. "e30" is the
// encoded form of "{}", an empty header.
std::string auth_json(const std::string& payload) {
  return Json{{"tokens", {{"id_token", "e30." + payload + ".sig"}}}}.dump();
}

TEST(AuthAnswers, ClaudeStatusReadsTheMethodAndTheIdentity) {
  HarnessProbeSettings settings;
  // Signed out needs a readable method that differs from the expected one. A method that is
  // missing or not text, or output that is not a JSON object, is unknown, which detection treats
  // more mildly than signed out.
  struct Case {
    std::string out;
    State state;
    std::optional<AccountIdentity> identity;
  } cases[] = {
      {"  {\"authMethod\":\"claude.ai\",\"email\":\"a@b.test\",\"subscriptionType\":\"max\"}\n", State::signed_in,
       AccountIdentity{"a@b.test", "max"}},
      // No e-mail is still a sign-in; a plan that is not text is left out.
      {R"({"authMethod":"claude.ai","subscriptionType":3})", State::signed_in, AccountIdentity{}},
      {R"({"authMethod":"apiKey","email":"a@b.test"})", State::signed_out, std::nullopt},
      {R"({"authMethod":7})", State::unknown, std::nullopt},
      {R"({"email":"a@b.test"})", State::unknown, std::nullopt},
      {"[1]", State::unknown, std::nullopt},
      {"Signed in\xff", State::unknown, std::nullopt},
  };
  for (const auto& c : cases) {
    auto outcome = read_claude_status(c.out, settings);
    EXPECT_EQ(outcome.state, c.state) << c.out;
    EXPECT_EQ(outcome.identity, c.identity) << c.out;
  }
  // The configured method replaces the default instead of adding to it: "claude.ai" now reads as
  // signed out.
  settings.claude_web_method = "vendor.example";
  EXPECT_EQ(read_claude_status(R"({"authMethod":"vendor.example"})", settings).state, State::signed_in);
  EXPECT_EQ(read_claude_status(R"({"authMethod":"claude.ai"})", settings).state, State::signed_out);
}

TEST(AuthAnswers, CodexFailureAndIdentityToken) {
  EXPECT_EQ(read_codex_failure("", "Error: NOT LOGGED IN").state, State::signed_out);
  // Neither stream is enough to go by alone, and the letter case differs, yet the two together
  // still read as signed out.
  EXPECT_EQ(read_codex_failure("run codex ", "LOGIN first").state, State::signed_out);  // joined with nothing between
  EXPECT_EQ(read_codex_failure("network down", "").state, State::unknown);

  HarnessProbeSettings settings;
  // The plan sits one level deeper than the e-mail, inside an object whose claim name comes from
  // the settings.
  auto claims = Json{{"email", "c@d.test"}, {settings.codex_auth_claim, {{"chatgpt_plan_type", "plus"}}}}.dump();
  EXPECT_EQ(codex_identity(auth_json(b64url(claims)), settings), (AccountIdentity{"c@d.test", "plus"}));
  // Padding is taken off before decoding.
  auto padded = b64url(R"({"email":"e"})");
  // The payload has 13 bytes, which encode to 18 characters; 18 % 4 is 2, so two "=" are added
  // below. Had the length been a multiple of 4, that formula would add four, hence the assertion.
  ASSERT_NE(padded.size() % 4, 0u);
  EXPECT_EQ(codex_identity(auth_json(padded + std::string(4 - padded.size() % 4, '=')), settings),
            (AccountIdentity{"e", std::nullopt}));
  // A claim of another name, or not an object, gives no plan.
  EXPECT_EQ(codex_identity(auth_json(b64url(R"({"email":"e","https://x/auth":{"chatgpt_plan_type":"p"}})")), settings),
            (AccountIdentity{"e", std::nullopt}));
  // A payload that is valid JSON but no object still gives an identity, an empty one. The inputs
  // below give none: undecodable characters, a payload that is not JSON, no token, a token without
  // dots, and a broken file.
  EXPECT_EQ(codex_identity(auth_json(b64url("[1]")), settings), AccountIdentity{});
  for (std::string bad : {auth_json("%%"), auth_json(b64url("not json")), std::string(R"({"tokens":{}})"),
                          std::string(R"({"tokens":{"id_token":"nodots"}})"), std::string("{")})
    EXPECT_EQ(codex_identity(bad, settings), std::nullopt) << bad;
}

class Detection : public fixtures::HarnessFixture {
 protected:
  kit::TestHost host;
  kit::CommandTable table{harness_rows()};
  void SetUp() override { host.states.manage(state); }
  kit::TestHost::Answer detect(Json payload) { return host.call(table, "detect_harness", std::move(payload)); }
  // Whether the stand-in was started since the last look.
  bool probed() {
    // Looking also removes the record, so each call covers only the time since the previous one. A
    // test that wants the record's content must read it first.
    bool was = fs::exists(record_file());
    fs::remove(record_file());
    return was;
  }
  ScopedEnv record{{{"FAKE_AGENT_RECORD", record_file().string()}}};
};

TEST_F(Detection, MissingAndOutdatedBuildsStartNoProbe) {
  EXPECT_EQ(detect(Json::object()).body, (Json{{"state", "missing"}}));
  EXPECT_EQ(log_lines(), std::vector<std::string>{"[harness] no managed binary found kind=Claude"});
  auto program = install(HarnessKind::codex);
  // Overwriting the version file alone makes the build count as outdated; the program itself is
  // unchanged.
  std::ofstream(harness / "codex" / ".version") << "0.0.1";
  EXPECT_EQ(detect({{"kind", "codex"}}).body, (Json{{"state", "outdated"}, {"path", program.string()}}));
  EXPECT_FALSE(probed());
  // No Claude build is installed at this point, yet the answer is the account error and not
  // "missing", because the account is resolved first.
  auto unknown = detect({{"kind", "claude"}, {"account", "nobody"}});
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body, "no claude account nobody");
}

TEST_F(Detection, ClaudeAccountSignedInIsConfirmedAndCachedForSixtySeconds) {
  auto program = install(HarnessKind::claude);
  auto id = add_account(HarnessKind::claude, "a1");
  std::ofstream(harness / "accounts/claude/a1/fake-sign-in.json")
      << R"({"authMethod":"claude.ai","email":"a@b.test","plan":"max"})";
  Json ready = {{"state", "ready"}, {"path", program.string()}, {"account", {{"email", "a@b.test"}, {"plan", "max"}}}};
  EXPECT_EQ(detect({{"account", id}}).body, ready);
  // Read before `probed()` below, which deletes the file.
  auto argv = Json::parse(test::read_text_file(record_file()));
  EXPECT_EQ(argv["argv"], Json::array({"auth", "status", "--json"}));
  EXPECT_EQ(argv["cwd"], (harness / "cwd").string());
  EXPECT_EQ(argv["env"]["CLAUDE_CONFIG_DIR"], (harness / "accounts/claude/a1").string());
  EXPECT_TRUE(probed());
  // A signed-in answer also updates the stored account: it is no longer pending and carries the
  // e-mail and plan.
  auto confirmed = account(HarnessKind::claude, id);
  EXPECT_FALSE(confirmed.pending);
  EXPECT_EQ(confirmed.email, "a@b.test");
  EXPECT_EQ(confirmed.plan, "max");
  auto lines = log_lines();
  EXPECT_NE(std::ranges::find(lines, "[harness] resolved path=" + program.string()), lines.end());

  // Signed out now, but the stored answer stands for 60 s unless asked fresh.
  fs::remove(harness / "accounts/claude/a1/fake-sign-in.json");
  // A null `fresh` counts as not asked for, so the cache answers and no program starts.
  EXPECT_EQ(detect({{"account", id}, {"fresh", nullptr}}).body, ready);
  EXPECT_FALSE(probed());
  EXPECT_EQ(detect({{"account", id}, {"fresh", true}}).body, (Json{{"state", "signedOut"}, {"path", program.string()}}));
  EXPECT_TRUE(probed());
  // The signed-out answer left the entry; once 60 s old it is probed again.
  auto key = harness_account_key(HarnessKind::claude, id);
  auto entry = state->auth_cache.get(key);
  ASSERT_TRUE(entry);
  // Moves the time of storing back by the full limit. An age of exactly 60 s is already too old,
  // so no waiting is needed to see the entry expire.
  entry->at -= kAuthCacheAge;
  state->auth_cache.insert(key, *entry);
  EXPECT_EQ(detect({{"account", id}}).body["state"], "signedOut");
  EXPECT_TRUE(probed());
}

TEST_F(Detection, UnreadableOrSilentProbesAnswerReadyWithoutAnAccount) {
  auto program = install(HarnessKind::claude);
  Json bare = {{"state", "ready"}, {"path", program.string()}};
  {
    // Text that is not JSON makes the outcome unknown: the answer is "ready" without an account,
    // and nothing may enter the cache.
    ScopedEnv answer{{{"FAKE_AGENT_STATUS_STDOUT", "Signed in as someone"}}};
    EXPECT_EQ(detect(Json::object()).body, bare);
  }
  EXPECT_FALSE(state->auth_cache.contains(harness_account_key(HarnessKind::claude, std::nullopt)));
  // The limit may pass before the stand-in has even started: it is found by
  // its environment, not by a record it may never have written.
  state->probe_settings.probe_limit = std::chrono::seconds(1);
  ScopedEnv hang{{{"FAKE_AGENT_HANG_IN", "status"}}};
  EXPECT_EQ(detect(Json::object()).body, bare);
  auto lines = log_lines();
  EXPECT_NE(std::ranges::find(lines, "[harness] auth probe did not answer kind=Claude"), lines.end());
  // The program that outlived the limit was killed.
  EXPECT_TRUE(test::wait_until([&] { return test::processes_with_env("FAKE_AGENT_RECORD=" + record_file().string()).empty(); }));
}

TEST_F(Detection, CodexAnswersByItsStatusAndItsToken) {
  auto program = install(HarnessKind::codex);
  auto id = add_account(HarnessKind::codex, "c1");
  auto folder = harness / "accounts/codex/c1";
  Json signed_out = {{"state", "signedOut"}, {"path", program.string()}};
  // Codex reports being signed out by a failing status together with its message, unlike Claude,
  // whose answer is JSON.
  EXPECT_EQ(detect({{"kind", "codex"}, {"account", id}}).body, signed_out);  // status 1, "Not logged in"
  auto argv = Json::parse(test::read_text_file(record_file()));
  EXPECT_EQ(argv["argv"], Json::array({"login", "status"}));
  EXPECT_EQ(argv["env"]["CODEX_HOME"], folder.string());

  {
    // Status 0 is the program's own word, even without "auth.json".
    ScopedEnv zero{{{"FAKE_AGENT_STATUS_EXIT", "0"}}};
    // With no token file there is no identity, but the outcome is still signed in: it is cached
    // and the account confirmed, only without an e-mail.
    EXPECT_EQ(detect({{"kind", "codex"}, {"account", id}}).body, (Json{{"state", "ready"}, {"path", program.string()}}));
    EXPECT_TRUE(state->auth_cache.contains(harness_account_key(HarnessKind::codex, id)));
    EXPECT_FALSE(account(HarnessKind::codex, id).pending);
    EXPECT_EQ(account(HarnessKind::codex, id).email, std::nullopt);
  }
  // Without an account the token lies in <home>/.codex.
  fs::create_directories(home / ".codex");
  // The claim name is written out here, so changing the configured name alone would lose the plan
  // and fail this test.
  auto claims = Json{{"email", "c@d.test"}, {"https://api.openai.com/auth", {{"chatgpt_plan_type", "pro"}}}}.dump();
  std::ofstream(home / ".codex/auth.json") << auth_json(b64url(claims));
  // An empty account name means no account, which is why the token comes from the home folder and
  // not from that of "c1".
  EXPECT_EQ(detect({{"kind", "codex"}, {"account", ""}}).body,
            (Json{{"state", "ready"}, {"path", program.string()}, {"account", {{"email", "c@d.test"}, {"plan", "pro"}}}}));
}

}  // namespace
}  // namespace zentrova::commands::harness
