/*
 * Checks the path from a program's raw output to the records made of it: LineSplitter cuts chunks
 * into lines, and line_event wraps a line as JSON.
 */
#include "commands/coding_agents/output_lines.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zentrova::commands::coding_agents {
namespace {

using Json = nlohmann::ordered_json;
using Strings = std::vector<std::string>;
using base::LineSplitter;

TEST(LineSplitter, SplitsAtLineFeedsAcrossReadsAndDropsOneCarriageReturn) {
  struct Case {
    Strings chunks;
    Strings lines;
  } cases[] = {
      {{"a\nb\n"}, {"a", "b"}},
      {{"a\r\nb\r\n"}, {"a", "b"}},
      {{"a\r\r\n", "x\ry\n"}, {"a\r", "x\ry"}},
      {{"\n\n"}, {"", ""}},
      {{"par", "t", "ial\nnext"}, {"partial", "next"}},
      {{"ends\r", "\n"}, {"ends"}},
      {{"no newline"}, {"no newline"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    LineSplitter s;
    Strings got;
    // The comma expression stores the line and then yields true, which tells the splitter to go
    // on.
    for (const auto& chunk : c.chunks) s.feed(chunk, [&](std::string_view l) { return got.emplace_back(l), true; });
    // Text after the last line feed is not handed out by feed, so "next" in the "partial" row
    // arrives here.
    if (auto rest = s.take_rest()) got.push_back(*rest);
    EXPECT_EQ(got, c.lines) << ::testing::PrintToString(c.chunks);
  }
  // A refused line stops the feed there.
  LineSplitter s;
  int seen = 0;
  // The callback returns true for "a" and false for "b", so "c" is not delivered and seen stays at
  // 2.
  EXPECT_FALSE(s.feed("a\nb\nc\n", [&](std::string_view) { return ++seen < 2; }));
  EXPECT_EQ(seen, 2);
}

TEST(LineEvent, EscapesAndReplacesBytesThatAreNotUtf8) {
  EXPECT_EQ(line_event("line", "say \"hi\"\t\\"), R"({"type":"line","line":"say \"hi\"\t\\"})");
  // The literals are split because a hex escape would otherwise take in the following "b" as
  // another digit.
  EXPECT_EQ(Json::parse(line_event("stderr", "a\xff" "b\xc3"))["line"], "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  EXPECT_EQ(Json::parse(line_event("line", "\xc3\xa9"))["line"], "\xc3\xa9");
}

}  // namespace
}  // namespace zentrova::commands::coding_agents
