#pragma once
// Parsing JSON text from outside with a bound on nesting. The JSON library's
// writer and our own walkers recurse, so text such as 2 MiB of "[" must be
// refused while it is read, before any of them sees the value.
//
// simdjson reads the text (the fast path, for well-formed text); whatever it
// refuses, or reads otherwise than the JSON library would keep it, is read
// again by the library's own parser, whose results and messages are then the
// ones callers see.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zentrova::base {

struct JsonParseFailure {
  bool too_deep = false;  // nesting beyond the bound; otherwise a syntax error
  std::string message;    // the reader's text for a syntax error
};

// Parses one JSON text into `into` (in place, so that an array's new element
// is built where it stays), with arrays and objects nested at most
// `max_depth` deep, the root container counting as the first level. A member
// named twice keeps its first place and takes the later value, as the
// library's parser does. On failure `into` is null. Never throws.
std::optional<JsonParseFailure> parse_json_within(std::string_view text, nlohmann::ordered_json& into, int max_depth);

}  // namespace zentrova::base
