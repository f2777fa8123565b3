// Tool arguments against the schemas the front end's tools declare: what
// fits passes, and each misfit is named by the field that is wrong.
#include <gtest/gtest.h>

#include "commands/mcp/mcp_arguments.h"

namespace zentrova::commands::mcp {
namespace {

// The shape of the front end's tool schemas: an object of named, typed
// arguments, some required, nothing else allowed.
const Json kSearch = Json::parse(R"({
  "type": "object",
  "properties": {
    "query": {"type": "string", "minLength": 1},
    "limit": {"type": "integer", "minimum": 1, "maximum": 50},
    "scope": {"enum": ["read-only", "read-and-write"]},
    "ids": {"type": "array", "items": {"type": "string"}, "maxItems": 2},
    "filter": {"type": "object", "properties": {"year": {"type": "number", "exclusiveMinimum": 1900}},
               "required": ["year"]},
    "claim": {},
    "when": {"anyOf": [{"type": "string"}, {"type": "number"}]}
  },
  "required": ["query"],
  "additionalProperties": false
})");

// These arguments sit on the edges of the rules: "é" meets a minimum length of 1, 50 equals the
// inclusive maximum, two ids fill the allowed count, and 1901.5 lies above the exclusive bound of
// 1900. The empty schema of "claim" takes a nested array, and 7 fits only the second alternative
// of "when".
TEST(ToolArguments, FittingArgumentsPass) {
  for (const char* args : {
           R"({"query":"battery"})",
           R"({"query":"é","limit":50,"scope":"read-only","ids":["a","b"]})",
           R"({"query":"x","limit":3.0,"filter":{"year":1901.5},"claim":[1,{"a":null}],"when":7})",
           R"({"query":"x","when":"today"})",
       })
    EXPECT_EQ(argument_problem(kSearch, Json::parse(args)), std::nullopt) << args;
}

// Compares whole messages, so a change of wording in the check has to be made here as well.
TEST(ToolArguments, EachMisfitNamesItsField) {
  struct Case {
    const char* args;
    const char* problem;
  };
  // Nearly every object carries a valid "query", because a missing required field is reported
  // first and would hide the misfit under test. Bounds are tried one step outside (0 and 51 for 1
  // to 50), and 1900 itself fails because that bound is exclusive. The last two rows fail on the
  // type of the whole value, before any member is looked at.
  const Case cases[] = {
      {R"({})", R"("query" is required)"},
      {R"({"query":null})", R"("query" must be of type string)"},
      {R"({"query":""})", R"("query" must be at least 1 characters long)"},
      {R"({"query":"x","limit":"5"})", R"("limit" must be of type integer)"},
      {R"({"query":"x","limit":2.5})", R"("limit" must be of type integer)"},
      {R"({"query":"x","limit":0})", R"("limit" must be at least 1)"},
      {R"({"query":"x","limit":51})", R"("limit" must be at most 50)"},
      {R"({"query":"x","scope":"write"})", R"("scope" must be one of "read-only", "read-and-write")"},
      {R"({"query":"x","ids":["a",3]})", R"("ids[1]" must be of type string)"},
      {R"({"query":"x","ids":["a","b","c"]})", R"("ids" must have at most 2 items)"},
      {R"({"query":"x","filter":{}})", R"("filter.year" is required)"},
      {R"({"query":"x","filter":{"year":1900}})", R"("filter.year" must be greater than 1900)"},
      {R"({"query":"x","when":true})", R"("when" must be of type string)"},
      {R"({"query":"x","extra":1})", R"("extra" is not an argument of this tool)"},
      {R"([1,2])", R"(the arguments must be of type object)"},
      {R"(null)", R"(the arguments must be of type object)"},
  };
  for (const auto& c : cases) {
    auto problem = argument_problem(kSearch, Json::parse(c.args));
    // Ends the test when no problem came back, since the next line dereferences it.
    ASSERT_TRUE(problem.has_value()) << c.args;
    EXPECT_EQ(*problem, c.problem) << c.args;
  }
}

// Each row brings its own small schema, for forms that kSearch does not use: boolean schemas,
// lists of types, const, oneOf, allOf and a schema for additional members.
TEST(ToolArguments, SchemaFormsBeyondTheCommonShape) {
  struct Case {
    const char* schema;
    const char* args;
    // Empty for the rows whose arguments must pass.
    std::optional<std::string> problem;
  };
  // In the oneOf rows 2 is both a number and an integer, so two forms fit and it is refused, while
  // 2.5 fits only "number" and passes. In the allOf row {"a":1} satisfies the first schema and
  // fails the second, so "b" is the field named.
  const Case cases[] = {
      // A tool without a schema, or with an empty one, takes anything.
      {"true", R"([1])", std::nullopt},
      {"{}", R"("text")", std::nullopt},
      {"false", R"({})", "the arguments is not allowed"},
      {R"({"type":["string","null"]})", "null", std::nullopt},
      {R"({"type":["string","null"]})", "1", "the arguments must be of type string or null"},
      {R"({"properties":{"a":{"const":1}}})", R"({"a":2})", R"("a" must be 1)"},
      {R"({"additionalProperties":{"type":"boolean"}})", R"({"b":true,"c":1})", R"("c" must be of type boolean)"},
      {R"({"oneOf":[{"type":"number"},{"type":"integer"}]})", "2", "the arguments fits more than one of its forms"},
      {R"({"oneOf":[{"type":"number"},{"type":"integer"}]})", "2.5", std::nullopt},
      {R"({"allOf":[{"required":["a"]},{"required":["b"]}]})", R"({"a":1})", R"("b" is required)"},
      // Lengths count characters, not bytes.
      {R"({"maxLength":2})", R"("éé")", std::nullopt},
      {R"({"minItems":1})", "[]", "the arguments must have at least 1 items"},
      // Keywords the check does not know restrict nothing.
      {R"({"type":"string","pattern":"^a$","format":"uri"})", R"("b")", std::nullopt},
  };
  // The schema and the arguments are printed on a mismatch, as the rows have no names.
  for (const auto& c : cases)
    EXPECT_EQ(argument_problem(Json::parse(c.schema), Json::parse(c.args)), c.problem) << c.schema << " " << c.args;
}

}  // namespace
}  // namespace zentrova::commands::mcp
