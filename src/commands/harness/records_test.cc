/*
 * Checks the JSON reading and writing of the harness's records, in both directions. Single
 * accounts go through the account helper, while whole files and registry answers go through
 * registry_from_text and package_meta_from_text. Most failure cases compare the error text word
 * for word, so a change of wording in the reader shows up here.
 */
#include "commands/harness/records.h"

#include <gtest/gtest.h>

namespace zentrova::commands::harness {
namespace {

// Chains the JSON events of one text into read_account, so text the event source refuses and a
// record the reader refuses both come back as the same kind of error string.
std::expected<Account, std::string> account(std::string_view text) {
  return coding_agents::read_events(coding_agents::json_events(text), read_account);
}

TEST(HarnessRecords, AccountDefaultsAndItsWrittenForm) {
  // An unknown field is skipped with all it contains, and only "id" and "dir" are needed.
  auto a = account(R"({"id":"a1","dir":"/d/a1","extra":{"nested":[1,{"x":null}]}})");
  ASSERT_TRUE(a.has_value()) << a.error();
  EXPECT_EQ(*a, (Account{"a1", "/d/a1", "", false, false, std::nullopt, std::nullopt}));
  EXPECT_EQ(account_json(*a).dump(), R"({"id":"a1","dir":"/d/a1","label":"","disabled":false,"pending":false})");

  // Fields may come in any order, but the written form has a fixed one. A null email reads as
  // absent, and an absent email is left out of the output, not written as null.
  auto full = account(R"({"plan":"pro","email":null,"pending":true,"label":"Work","dir":"/d","id":"b","disabled":true})");
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(*full, (Account{"b", "/d", "Work", true, true, std::nullopt, "pro"}));
  EXPECT_EQ(account_json(*full).dump(),
            R"({"id":"b","dir":"/d","label":"Work","disabled":true,"pending":true,"plan":"pro"})");
}

TEST(HarnessRecords, ReaderFailuresOfRecords) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The array form is stricter than the object form: an object may leave out "plan", but an array
  // of six elements is refused although the seventh is optional.
  const Case cases[] = {
      {R"({"dir":"/d"})", "missing field `id`"},
      {R"({"id":"a"})", "missing field `dir`"},
      {R"({"id":"a","dir":"/d","id":"b"})", "duplicate field `id`"},
      {R"({"id":"a","dir":"/d","label":null})", "invalid type: null, expected a string"},
      {R"({"id":"a","dir":"/d","disabled":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"id":"a","dir":"/d","email":3})", "invalid type: integer `3`, expected a string"},
      {R"("a1")", "invalid type: string \"a1\", expected struct Account"},
      {R"(["a","/d","",false,false,null])", "invalid length 6, expected struct Account with 7 elements"},
      {R"(["a","/d","",false,false,null,null,1])", "invalid length 8, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    auto r = account(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
  // In the array form the fields follow their order in the struct, with null in the place of an
  // absent optional.
  auto positional = account(R"(["a","/d","L",false,true,"e@x",null])");
  ASSERT_TRUE(positional.has_value()) << positional.error();
  EXPECT_EQ(*positional, (Account{"a", "/d", "L", false, true, "e@x", std::nullopt}));
}

TEST(HarnessRecords, RegistryReadsAndWritesBothLists) {
  auto empty = registry_from_text("{}");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, Registry{});
  EXPECT_EQ(registry_text(*empty), "{\n  \"claude\": [],\n  \"codex\": []\n}");

  auto reg = registry_from_text(R"({"codex":[{"id":"c","dir":"/c"}],"other":1})");
  ASSERT_TRUE(reg.has_value()) << reg.error();
  EXPECT_TRUE(reg->claude.empty());
  ASSERT_EQ(reg->codex.size(), 1u);
  // Writing and reading again must give an equal registry, the empty "claude" list included.
  auto again = registry_from_text(registry_text(*reg));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *reg);

  EXPECT_EQ(registry_from_text(R"({"claude":[],"claude":[]})").error(), "duplicate field `claude`");
  EXPECT_EQ(registry_from_text(R"({"claude":[{"id":"x"}]})").error(), "missing field `dir`");
  EXPECT_FALSE(registry_from_text("{").has_value());
  // A second value after the first is refused: the whole text has to be one JSON value.
  EXPECT_FALSE(registry_from_text("{} {}").has_value());
}

TEST(HarnessRecords, PackageMetaNeedsItsDistribution) {
  auto meta = package_meta_from_text(
      R"({"name":"x","dist":{"shasum":"ab","tarball":"https://r/x.tgz","integrity":"sha512-AAAA"},"version":"1"})");
  ASSERT_TRUE(meta.has_value()) << meta.error();
  EXPECT_EQ(meta->dist.tarball, "https://r/x.tgz");
  EXPECT_EQ(meta->dist.integrity, "sha512-AAAA");

  EXPECT_EQ(package_meta_from_text(R"({"name":"x"})").error(), "missing field `dist`");
  EXPECT_EQ(package_meta_from_text(R"({"dist":{"tarball":"t"}})").error(), "missing field `integrity`");
  // An empty array counts as the positional form with too few elements, whereas null is a wrong
  // type.
  EXPECT_EQ(package_meta_from_text(R"({"dist":[]})").error(), "invalid length 0, expected struct PackageDist with 2 elements");
  EXPECT_EQ(package_meta_from_text("[]").error(), "invalid length 0, expected struct PackageMeta with 1 element");
  EXPECT_EQ(package_meta_from_text(R"({"dist":null})").error(), "invalid type: null, expected struct PackageDist");
}

TEST(HarnessRecords, DeepNestingIsRefusedByTheReader) {
  // The nesting sits in a field the record does not know, so skipped values count towards the
  // depth limit too.
  std::string deep = R"({"id":"a","dir":"/d","x":)" + std::string(200, '[') + std::string(200, ']') + "}";
  EXPECT_EQ(account(deep).error(), "recursion limit exceeded");
  // Wraps an empty array 200 times, which gives 201 levels; events made from a built value meet
  // the same limit as those from text.
  Json dom = Json::array();
  for (int i = 0; i < 200; ++i) dom = Json::array({dom});
  EXPECT_EQ(coding_agents::json_events(dom).error(), "recursion limit exceeded");
}

TEST(HarnessRecords, DetectResultWritesNullsForWhatIsAbsent) {
  // Here an absent value is written as null, unlike the optional fields of an account.
  EXPECT_EQ(detect_result_json({}).dump(), R"({"installed":false,"path":null,"loggedIn":null})");
  EXPECT_EQ(detect_result_json({true, "/h/claude/claude", false}).dump(),
            R"({"installed":true,"path":"/h/claude/claude","loggedIn":false})");
}

}  // namespace
}  // namespace zentrova::commands::harness
