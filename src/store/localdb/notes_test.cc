#include "store/localdb/notes.h"

#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "store/localdb/json.h"

namespace zentrova::store {
namespace {

// The paragraphs of a note as their inline nodes, ids left out, so tests can
// compare structure; every id is checked to be a version-4 UUID.
Json shape_of(const Json& doc, std::set<std::string>* ids = nullptr) {
  static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_EQ(doc["type"], "doc");
  Json shape = Json::array();
  for (const auto& p : doc["content"]) {
    EXPECT_EQ(p["type"], "paragraph");
    const auto id = p["attrs"]["id"].get<std::string>();
    EXPECT_TRUE(std::regex_match(id, uuid)) << id;
    if (ids) ids->insert(id);
    shape.push_back(p["content"]);
  }
  return shape;
}

TEST(TextToNoteDocument, BlankLinesSplitParagraphsAndLineFeedsBreak) {
  struct Case { std::string text; std::string shape; };
  const Case cases[] = {
      {"a\n\n\nb  \n", R"([[{"type":"text","text":"a"}],[{"type":"text","text":"b"}]])"},
      {"x\ny", R"([[{"type":"text","text":"x"},{"type":"hardBreak"},{"type":"text","text":"y"}]])"},
      // A line of spaces and tabs separates; a carriage return does not.
      {"a\n \t \nb\n\r\nc",
       R"([[{"type":"text","text":"a"}],[{"type":"text","text":"b"},{"type":"hardBreak"},{"type":"text","text":"\r"},{"type":"hardBreak"},{"type":"text","text":"c"}]])"},
      // Unicode white space is trimmed from a block's ends but kept inside.
      {"\u00a0 lead\n  in  \ntrail\u2003", R"([[{"type":"text","text":"lead"},{"type":"hardBreak"},{"type":"text","text":"  in  "},{"type":"hardBreak"},{"type":"text","text":"trail"}]])"},
      {"\u00a0\n\nz", R"([[{"type":"text","text":"z"}]])"},
      {"", "[]"},
      {" \n\t\n", "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(shape_of(text_to_note_document(c.text)), Json::parse(c.shape));
  }
}

TEST(TextToNoteDocument, EveryParagraphGetsItsOwnId) {
  std::set<std::string> ids;
  shape_of(text_to_note_document("a\n\nb\n\nc"), &ids);
  shape_of(text_to_note_document("a\n\nb\n\nc"), &ids);
  EXPECT_EQ(ids.size(), 6u);
}

TEST(NoteSummary, CollapsesLineFeedsTrimsAndCutsAtCharacters) {
  EXPECT_EQ(note_summary(text_to_note_document("a\n\n\nb  \n")), "a\nb");
  const Json blocks = Json::parse(R"({"type":"doc","content":[
      {"type":"heading","content":[{"type":"text","text":"T"}]},
      {"type":"paragraph"},
      {"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph","content":[
          {"type":"text","text":"i"},{"type":"hardBreak"},{"type":"text","text":"j"}]}]}]},
      {"type":"image","text":"ignored"},
      {"type":"codeBlock","content":[{"type":"text","text":"  c  "}]}]})");
  EXPECT_EQ(note_summary(blocks), "T\nij\n  c");

  const std::string thousand(1000, 'q');
  EXPECT_EQ(note_summary(text_to_note_document(thousand)), std::string(280, 'q'));
  std::string wide;
  for (int i = 0; i < 300; ++i) wide += "é";
  EXPECT_EQ(note_summary(text_to_note_document(wide)).size(), 280u * 2);
}

TEST(CheckStepsArray, OnlyArraysOfStrings) {
  for (const char* ok : {"[]", R"(["s1","s2"])"}) EXPECT_TRUE(check_steps_array(Json::parse(ok))) << ok;
  for (const char* bad : {"null", R"("s")", R"(["s",1])", R"([{"a":1}])", "{}"}) {
    auto got = check_steps_array(Json::parse(bad));
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error(), StoreError::io("steps must be an array of strings"));
  }
}

TEST(IntArgOr, OnlySigned64BitIntegersCount) {
  const Json args = Json::parse(R"({"i":-4,"f":3.0,"s":"3","big":9223372036854775808,"max":9223372036854775807})");
  EXPECT_EQ(int_arg_or(args, "i", 1), -4);
  EXPECT_EQ(int_arg_or(args, "max", 1), 9223372036854775807);
  for (const char* key : {"f", "s", "big", "absent"}) EXPECT_EQ(int_arg_or(args, key, 1), 1) << key;
  EXPECT_EQ(int_arg_or(Json::array(), "i", 7), 7);
}

TEST(StepsSince, SkipsWhatTheCallerHasAndPairsClientIds) {
  const std::vector<DeltaRow> rows = {
      {5, "42", R"(["s5","s6"])"},
      {7, R"("c2")", R"(["s7","s8","s9"])"},
  };
  auto since6 = steps_since(rows, 6);
  ASSERT_TRUE(since6);
  EXPECT_EQ(since6->steps, (std::vector<std::string>{"s6", "s7", "s8", "s9"}));
  EXPECT_EQ(since6->client_ids, Json::parse(R"([42,"c2","c2","c2"])"));

  auto since0 = steps_since(rows, 0);
  ASSERT_TRUE(since0);
  EXPECT_EQ(since0->steps.size(), 5u);

  auto since10 = steps_since(rows, 10);
  ASSERT_TRUE(since10);
  EXPECT_TRUE(since10->steps.empty());
  EXPECT_EQ(since10->client_ids, Json::array());
}

TEST(StepsSince, ClientIdThatIsNotJsonComesBackAsText) {
  auto got = steps_since({{0, "not json", R"(["s"])"}}, 0);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->client_ids, Json::parse(R"(["not json"])"));
}

TEST(StepsSince, BrokenStepTextFailsTheRead) {
  EXPECT_FALSE(steps_since({{0, "1", "[oops"}}, 0));
  EXPECT_FALSE(steps_since({{0, "1", R"([1])"}}, 0));
}

}  // namespace
}  // namespace zentrova::store
