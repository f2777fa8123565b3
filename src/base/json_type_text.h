#pragma once
// How the readers of JSON from outside name a value of the wrong type:
// "invalid type: string \"x\", expected i64". One wording for the command
// arguments and for the records of files.
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace zentrova::base {

// "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"x\"", "a sequence", "a map".
template <class BasicJson>
std::string json_value_description(const BasicJson& j) {
  using T = typename BasicJson::value_t;
  switch (j.type()) {
    case T::null: return "null";
    case T::boolean: return fmt::format("boolean `{}`", j.template get<bool>());
    case T::number_integer:
    case T::number_unsigned: return fmt::format("integer `{}`", j.dump());
    case T::number_float: return fmt::format("floating point `{}`", j.dump());
    case T::string: return fmt::format("string {}", j.dump());
    case T::array: return "a sequence";
    case T::object: return "a map";
    default: return "a value";
  }
}

template <class BasicJson>
std::string invalid_json_type(const BasicJson& j, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", json_value_description(j), expected);
}

}  // namespace zentrova::base
