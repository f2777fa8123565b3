// The one-shot command lines: the switches each kind's program gets, the
// input it reads, and the overrides taken from the user's Codex file.
#include "commands/coding_agents/one_shot.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace zentrova::commands::coding_agents {
namespace {

using Strings = std::vector<std::string>;

// Compares the whole argument list for a row, so an extra, missing or reordered pair fails it as
// well. Text values go out in their double quotes and booleans bare. A value holding a space, a
// dot or a quote gives no pair, while an empty text still does. In the last row the dotted key
// stands first in the TOML, yet the store pair comes first in the result, so the order is not
// taken from the file.
TEST(CodexConfigOverrides, EachRowAddsItsPairOnlyForItsOwnValueType) {
  const std::string store = "cli_auth_credentials_store=";
  const std::string secret = "features.secret_auth_storage=";
  struct Case {
    std::string toml;
    Strings args;
  } cases[] = {
      {R"(cli_auth_credentials_store = "keyring")", {"-c", store + "\"keyring\""}},
      {R"(cli_auth_credentials_store = "a_b-9")", {"-c", store + "\"a_b-9\""}},
      {R"(cli_auth_credentials_store = "")", {"-c", store + "\"\""}},
      {R"(cli_auth_credentials_store = "a b")", {}},
      {R"(cli_auth_credentials_store = "a.b")", {}},
      {R"(cli_auth_credentials_store = "x\"y")", {}},
      {R"(cli_auth_credentials_store = 3)", {}},
      {"[features]\nsecret_auth_storage = true", {"-c", secret + "true"}},
      {"[features]\nsecret_auth_storage = false", {"-c", secret + "false"}},
      {"[features]\nsecret_auth_storage = \"true\"", {}},
      {"secret_auth_storage = true", {}},
      {"[other]\ncli_auth_credentials_store = \"k\"", {}},
      {"features.secret_auth_storage = true\ncli_auth_credentials_store = \"file\"",
       {"-c", store + "\"file\"", "-c", secret + "true"}},
  };
  for (const auto& c : cases) EXPECT_EQ(codex_config_overrides(toml::parse(c.toml)), c.args) << c.toml;
}

// Claude's list is compared whole, Codex's in three slices: the eight fixed arguments, the "-c"
// pairs, and the model at the end.
TEST(OneShotArgs, BuiltFromTheModelAndSystemTextAlone) {
  auto claude = one_shot_args(HarnessKind::claude, "haiku", "Be brief");
  EXPECT_EQ(claude, (Strings{"-p", "--output-format", "stream-json", "--verbose", "--strict-mcp-config", "--tools", "",
                             "--safe-mode", "--restricted", "--setting-sources", "", "--no-session-persistence",
                             "--model", "haiku", "--system-prompt", "Be brief"}));
  // Without a system text both the switch and its value must go, hence two arguments fewer.
  EXPECT_EQ(one_shot_args(HarnessKind::claude, "haiku", std::nullopt).size(), claude.size() - 2);
  auto codex = one_shot_args(HarnessKind::codex, "gpt-6-luna", "ignored here");
  EXPECT_EQ(Strings(codex.begin(), codex.begin() + 8), (Strings{"exec", "--json", "--ephemeral", "--skip-git-repo-check",
                                                              "--ignore-user-config", "--ignore-rules", "--sandbox",
                                                              "read-only"}));
  EXPECT_EQ(Strings(codex.end() - 2, codex.end()), (Strings{"-m", "gpt-6-luna"}));
  Strings switches;
  // Starts behind the eight fixed arguments and stops before the last two. With 25 pairs the list
  // has 8 + 50 + 2 = 60 entries, so i runs from 8 to 56.
  for (std::size_t i = 8; i + 2 < codex.size(); i += 2) {
    EXPECT_EQ(codex[i], "-c");
    switches.push_back(codex[i + 1]);
  }
  for (const char* s : {"features.shell_tool=false", R"(web_search="disabled")", "notify=[]", "project_doc_max_bytes=0"})
    EXPECT_NE(std::find(switches.begin(), switches.end(), s), switches.end()) << s;
  // The switches every run shares stand where the one-shot list puts them.
  ASSERT_EQ(switches.size(), 25u);
  // These positions can be read because the ASSERT above ends the test on any other count; an
  // EXPECT would go on and index past the end.
  EXPECT_EQ(switches[7], "features.shell_snapshot=false");
  EXPECT_EQ(switches[14], "skills.include_instructions=false");
  EXPECT_EQ(switches[16], "features.browser_use=false");
  EXPECT_EQ(switches[24], "features.daemon_auto_start=false");
  // The system text goes before the prompt for Codex, into the arguments for Claude.
  EXPECT_EQ(one_shot_input(HarnessKind::codex, "Sys", "Q"), "Sys\n\nQ");
  // With no system text the prompt goes out unchanged, without a leading blank line.
  EXPECT_EQ(one_shot_input(HarnessKind::codex, std::nullopt, "Q"), "Q");
  EXPECT_EQ(one_shot_input(HarnessKind::claude, "Sys", "Q"), "Q");
}

}  // namespace
}  // namespace zentrova::commands::coding_agents
