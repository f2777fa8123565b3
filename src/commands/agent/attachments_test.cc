/*
 * Checks attachments at three levels: the file name filter alone, the writer against a real
 * folder, and the command rows through a test host. The writer's tests look at the disk as well as
 * the answer, including folder modes and the absence of leftovers after a refusal. The row test
 * needs the states registered with the host before it makes a call.
 */
#include "commands/agent/attachments.h"

#include "commands/agent/agent_rows.h"
#include "commands/agent/agent_test_support.h"
#include "commands/kit/test_host.h"
#include "store/state/lifecycle.h"

namespace zentrova::commands::agent {
namespace {

namespace fs = std::filesystem;
using testing::AgentTest;
using Headers = std::map<std::string, std::string>;

TEST(AttachmentFileName, KeepsOnlySafeCharactersAndCutsTo64Bytes) {
  std::string stem(96, 'x');
  struct Case {
    std::optional<std::string> picked;
    std::string want;
  };
  // Slashes, spaces and backslashes go but dots stay, so "../../etc/passwd" becomes one
  // harmless-looking component. The long names sit around the limit: 100 bytes with ".pdf" keep 60
  // letters, a 20-byte extension is too long to keep, and exactly 64 bytes pass uncut.
  std::vector<Case> cases = {
      {std::nullopt, "file"},
      {"", "file"},
      {"/// ", "file"},
      {"../../etc/passwd", "....etcpasswd"},
      {"a b/c\\d.pdf", "abcd.pdf"},
      {stem + ".pdf", std::string(60, 'x') + ".pdf"},
      {std::string(79, 'y') + "." + std::string(20, 'e'), std::string(64, 'y')},
      {std::string(64, 'z'), std::string(64, 'z')},
  };
  for (const auto& c : cases) {
    auto got = attachment_file_name(c.picked);
    EXPECT_EQ(got, c.want) << c.picked.value_or("(none)");
    EXPECT_LE(got.size(), 64u);
  }
}

TEST_F(AgentTest, AttachmentsLandInTheWorkspaceFolderByContent) {
  auto put = [&](Headers h, std::string body) { return write_agent_attachment(*agents_, shell::Bytes{body}, h); };
  auto empty = put({{"workspace", "ws"}}, "");
  ASSERT_TRUE(empty) << empty.error();
  auto dir = agents_->root / "ws" / "attachments";
  EXPECT_EQ(*empty, (dir / "e3b0c442-file").string());
  EXPECT_EQ(fs::file_size(*empty), 0u);

  auto a = put({{"workspace", "ws"}, {"file-name", "../note.txt"}}, "one");
  auto again = put({{"workspace", "ws"}, {"file-name", "../note.txt"}}, "one");
  auto b = put({{"workspace", "ws"}, {"file-name", "../note.txt"}}, "two");
  ASSERT_TRUE(a && again && b);
  // The same content and name land on one path, while "two" differs from "one" only in its tag.
  EXPECT_EQ(*a, *again);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(fs::path(*a).parent_path(), dir);
  EXPECT_TRUE(fs::path(*a).filename().string().ends_with("-..note.txt"));
  EXPECT_EQ(testing::read_text(*b), "two");
  // A file name that is not visible ASCII counts as absent.
  auto odd = put({{"workspace", "ws"}, {"file-name", "r\xc3\xa9sum\xc3\xa9.pdf"}}, "x");
  ASSERT_TRUE(odd);
  // The whole header is dropped, not just its odd bytes; filtering them would have given
  // "rsum.pdf".
  EXPECT_TRUE(odd->ends_with("-file"));

  EXPECT_EQ(testing::mode_bits(agents_->root / "ws"), 0700u);
  EXPECT_EQ(testing::mode_bits(dir), 0700u);
  EXPECT_EQ(testing::mode_bits(*a), 0600u);
}

TEST_F(AgentTest, AttachmentRefusals) {
  struct Case {
    Headers headers;
    shell::Payload body;
    std::string error;
  };
  // The byte 0xff makes the header count as absent, hence "missing" where "a_b" is readable but
  // "invalid". The last case has a good key, so only the JSON body can be what is refused.
  std::vector<Case> cases = {
      {{}, shell::Bytes{"x"}, "missing workspace header"},
      {{{"workspace", "w\xffs"}}, shell::Bytes{"x"}, "missing workspace header"},
      {{{"workspace", "a_b"}}, shell::Bytes{"x"}, "invalid workspace key: a_b"},
      {{{"workspace", "../x"}}, shell::Bytes{"x"}, "invalid workspace key: ../x"},
      {{{"workspace", "ws"}}, Json::object(), "attachment bytes must arrive as a raw body"},
  };
  for (const auto& c : cases) {
    auto r = write_agent_attachment(*agents_, c.body, c.headers);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  // Even the case with a valid key must not have made its folder, which holds because the body is
  // checked first.
  EXPECT_TRUE(fs::is_empty(agents_->root));
}

TEST_F(AgentTest, RowsReachTheRegistry) {
  kit::CommandTable table(agent_rows());
  std::map<std::string, kit::Mode> modes;
  for (const auto& r : table.rows()) modes[std::string(r.name)] = r.mode;
  // Comparing the whole map also catches a row that is added, dropped or renamed, not only a
  // changed mode.
  EXPECT_EQ(modes, (std::map<std::string, kit::Mode>{{"start_agent", kit::Mode::async},
                                                      {"stop_agent", kit::Mode::inline_},
                                                      {"send_agent_line", kit::Mode::inline_},
                                                      {"write_agent_attachment", kit::Mode::sync}}));
  kit::TestHost host;
  host.states.manage(agents_);
  host.states.manage(harness_);
  host.states.manage(store::make_store_state(dir_.path() / "store", dir_.path() / "col"));

  auto sent = host.call(table, "send_agent_line", Json{{"sessionId", "s9"}, {"line", "x"}});
  EXPECT_EQ(sent.status, 400);
  EXPECT_EQ(sent.body, "session s9 is not running");
  // Unlike a send, stopping an unknown session succeeds with a null body, as stop_agent only logs
  // it.
  auto stopped = host.call(table, "stop_agent", Json{{"sessionId", "s9"}});
  EXPECT_EQ(stopped.status, 200);
  EXPECT_EQ(stopped.body, nullptr);
  auto missing = host.call(table, "start_agent", Json{{"onEvent", "__CHANNEL__:1"}});
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.body, "invalid args `spawn` for command `start_agent`: command start_agent missing required key spawn");
  // Here the spawn argument is present but incomplete, so the message names the missing field
  // inside it rather than the argument.
  auto bad = host.call(table, "start_agent", Json{{"spawn", Json{{"binary", "b"}}}, {"onEvent", "__CHANNEL__:1"}});
  EXPECT_EQ(bad.body, "invalid args `spawn` for command `start_agent`: missing field `sessionId`");
}

}  // namespace
}  // namespace zentrova::commands::agent
