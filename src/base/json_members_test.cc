/*
 * Writes a record through a member table with json_object and compares the dumped text, once with
 * its optionals empty and once with all of them set.
 */
#include "base/json_members.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zentrova::base {
namespace {

using Json = nlohmann::ordered_json;

// Its own to_json is what json_value picks, also for list elements, map values and a filled
// optional.
struct Inner {
  int n = 0;
  Json to_json() const { return Json{{"n", n}}; }
};

struct Outer {
  std::string name;
  std::optional<std::int64_t> stamp;
  std::optional<std::string> note;
  std::vector<Inner> items;
  std::map<std::string, Inner> by_key;
  std::optional<Inner> extra;
};

// The keys come from here, not from the struct: by_key is written as "byKey".
constexpr auto kOuterMembers = std::tuple{
    json_member("name", &Outer::name), json_member("stamp", &Outer::stamp),
    json_member("note", &Outer::note, WhenNone::left_out), json_member("items", &Outer::items),
    json_member("byKey", &Outer::by_key), json_member("extra", &Outer::extra, WhenNone::left_out)};

TEST(JsonMembers, WritesInTableOrderWithNoneAsNullOrLeftOut) {
  // The second case enters "z" before "y", but std::map sorts its keys, so "y" is written first.
  struct Case {
    Outer value;
    std::string json;
  } cases[] = {
      {{"a", std::nullopt, std::nullopt, {}, {}, std::nullopt}, R"({"name":"a","stamp":null,"items":[],"byKey":{}})"},
      {{"b", 7, "x", {{1}, {2}}, {{"z", {3}}, {"y", {4}}}, Inner{5}},
       R"({"name":"b","stamp":7,"note":"x","items":[{"n":1},{"n":2}],"byKey":{"y":{"n":4},"z":{"n":3}},)"
       R"("extra":{"n":5}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_object<Json>(c.value, kOuterMembers).dump(), c.json);
}

}  // namespace
}  // namespace zentrova::base
