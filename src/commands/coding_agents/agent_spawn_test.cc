/*
 * Checks how a start request is read from JSON, both from a parsed value and from raw text. The
 * tests go from the smallest accepted object to one with nested skills, then through the exact
 * error texts, and last to the array form, where position takes the place of member names. The
 * error texts are compared whole, so a change to a field table or to a reader's wording shows up
 * here.
 */
#include "commands/coding_agents/agent_spawn.h"

#include <gtest/gtest.h>

namespace zentrova::commands::coding_agents {
namespace {

TEST(AgentSpawnRecord, OnlyTheRequiredMembersTakeEveryDefault) {
  auto s = agent_spawn_from_json(Json::parse(R"({"binary":"/h/claude/claude","sessionId":"s1"})"));
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->binary, "/h/claude/claude");
  EXPECT_EQ(s->session_id, "s1");
  // The loop takes pointers to the members, so the optionals are compared in place and a new
  // optional string needs only one more entry.
  for (const auto* o : {&s->model, &s->effort, &s->system_prompt, &s->mcp_config, &s->permission_mode, &s->workspace,
                        &s->resume, &s->account})
    EXPECT_EQ(*o, std::nullopt);
  EXPECT_TRUE(s->allowed_tools.empty());
  EXPECT_TRUE(s->disallowed_tools.empty());
  EXPECT_EQ(s->args, std::nullopt);
  EXPECT_TRUE(s->skills.empty());
  EXPECT_TRUE(s->env.empty());
  // An absent kind means claude, but an explicit null does not: the refusal cases below expect an
  // error for it.
  EXPECT_EQ(s->kind, HarnessKind::claude);
}

TEST(AgentSpawnRecord, EveryMemberIsRead) {
  // The member "unknown" has no row in the field table; it must be skipped together with its
  // nested value, without failing the read or disturbing the members after it.
  auto s = agent_spawn_from_json(Json::parse(R"({
    "binary":"b","sessionId":"s","model":"m","effort":"high","systemPrompt":"","mcpConfig":"{}",
    "allowedTools":["Read","Grep"],"disallowedTools":["Bash"],"permissionMode":"plan","workspace":"w-1",
    "resume":"r","args":[],"env":{"A":"1"},"kind":"codex","account":"acc","unknown":{"x":[1]},
    "skills":[{"name":"n","description":"d","body":"b","files":[{"path":"a/b.md","content":"c"}]},
              {"name":"n2","description":"d2","body":"b2"}]})"));
  ASSERT_TRUE(s.has_value()) << s.error();
  // An empty string counts as present, so it must not turn into an absent prompt.
  EXPECT_EQ(s->system_prompt, "");
  EXPECT_EQ(s->allowed_tools, (std::vector<std::string>{"Read", "Grep"}));
  EXPECT_EQ(s->args, std::vector<std::string>{});  // present and empty, not absent
  EXPECT_EQ(s->env, (std::map<std::string, std::string>{{"A", "1"}}));
  EXPECT_EQ(s->kind, HarnessKind::codex);
  EXPECT_EQ(s->account, "acc");
  ASSERT_EQ(s->skills.size(), 2u);
  ASSERT_EQ(s->skills[0].files.size(), 1u);
  EXPECT_EQ(s->skills[0].files[0].path, "a/b.md");
  // The second skill leaves out files and takes the empty default, independent of the first
  // skill's list.
  EXPECT_TRUE(s->skills[1].files.empty());
}

TEST(AgentSpawnRecord, RefusalsNameTheirCause) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The three array and null cases at the end pin the order of the checks. In ["b","s"] both
  // elements fit and the third is missing, hence a length error; in [["x"]] the first element
  // already has the wrong type for binary, so that is reported before the length. The 19 is the
  // number of rows in the AgentSpawn table and changes with it.
  const Case cases[] = {
      {R"({"binary":"b"})", "missing field `sessionId`"},
      {R"({"sessionId":"s"})", "missing field `binary`"},
      {R"({"binary":"b","sessionId":"s","binary":"c"})", "duplicate field `binary`"},
      {R"({"binary":"b","sessionId":"s","allowedTools":null})", "invalid type: null, expected a sequence"},
      {R"({"binary":"b","sessionId":"s","allowedTools":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"binary":"b","sessionId":"s","env":{"A":1}})", "invalid type: integer `1`, expected a string"},
      {R"({"binary":"b","sessionId":"s","env":[]})", "invalid type: sequence, expected a map"},
      {R"({"binary":"b","sessionId":"s","kind":"Codex"})", "unknown variant `Codex`, expected `claude` or `codex`"},
      {R"({"binary":"b","sessionId":"s","kind":null})", "invalid type: null, expected `claude` or `codex`"},
      {R"({"binary":"b","sessionId":"s","skills":[{"name":"n","body":"b"}]})", "missing field `description`"},
      {R"({"binary":"b","sessionId":"s","skills":[{"name":"n","description":"d","body":"b","files":[{"path":"p"}]}]})",
       "missing field `content`"},
      {R"(["b","s"])", "invalid length 2, expected struct AgentSpawn with 19 elements"},
      {R"([["x"]])", "invalid type: sequence, expected a string"},
      {R"(null)", "invalid type: null, expected struct AgentSpawn"},
  };
  for (const auto& c : cases) {
    auto r = agent_spawn_from_text(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    // The case's text is printed with each failure, as the loop would otherwise not tell which
    // input went wrong.
    EXPECT_EQ(r.error(), c.error) << c.text;
    // The parsed argument reads the same, except where the parser merged a repeated key.
    if (std::string_view(c.error).starts_with("duplicate")) continue;
    auto from_dom = agent_spawn_from_json(Json::parse(c.text));
    ASSERT_FALSE(from_dom.has_value()) << c.text;
    EXPECT_EQ(from_dom.error(), c.error) << c.text;
  }
  // "args": null is none; the parsed form of a repeated key keeps the last.
  auto null_args = agent_spawn_from_text(R"({"binary":"b","sessionId":"s","args":null})");
  ASSERT_TRUE(null_args.has_value()) << null_args.error();
  EXPECT_EQ(null_args->args, std::nullopt);
  auto merged = agent_spawn_from_json(Json::parse(R"({"binary":"b","sessionId":"s","binary":"c"})"));
  ASSERT_TRUE(merged.has_value());
  EXPECT_EQ(merged->binary, "c");
}

TEST(AgentSpawnRecord, PositionalFormFollowsTheFieldOrder) {
  // Sixteen elements for nineteen rows: the nulls hold the places of optional members, "ws" is
  // tenth and so lands in workspace, and the three rows after account are left to their defaults.
  // The skill inside is an array too, one short of its four rows because files may be left off.
  auto s = agent_spawn_from_text(
      R"(["b","s","m",null,null,null,["Read"],[],null,"ws",null,["--x"],[["n","d","body"]],{"K":"V"},"codex",null])");
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->model, "m");
  EXPECT_EQ(s->allowed_tools, std::vector<std::string>{"Read"});
  EXPECT_EQ(s->workspace, "ws");
  EXPECT_EQ(s->args, std::vector<std::string>{"--x"});
  ASSERT_EQ(s->skills.size(), 1u);
  EXPECT_EQ(s->skills[0].body, "body");
  EXPECT_EQ(s->env.at("K"), "V");
  EXPECT_EQ(s->kind, HarnessKind::codex);
  // The length rule applies at each level, and the message names the struct that was too short,
  // not the request around it.
  EXPECT_EQ(agent_spawn_from_text(R"({"binary":"b","sessionId":"s","skills":[["n","d"]]})").error(),
            "invalid length 2, expected struct SkillFile with 4 elements");
  EXPECT_EQ(agent_spawn_from_text(
                R"({"binary":"b","sessionId":"s","skills":[{"name":"n","description":"d","body":"b","files":[["p"]]}]})")
                .error(),
            "invalid length 1, expected struct SkillAsset with 2 elements");
}

}  // namespace
}  // namespace zentrova::commands::coding_agents
