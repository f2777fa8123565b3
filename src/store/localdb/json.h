#pragma once
// How the store writes, reads and compares JSON documents.
#include <optional>
#include <string>
#include <string_view>

#include "store/error.h"

namespace zentrova::store {

// Deepest nesting of arrays and objects the store accepts, the root container
// counting as the first level. Deeper JSON is refused where it enters the
// store, so the recursive walkers over stored documents stay within the stack.
inline constexpr int kMaxJsonDepth = 127;
inline constexpr std::string_view kDepthErrorText = "recursion limit exceeded";

// The member `key` of an object, or nullptr when the value is no object or
// lacks the member.
inline const Json* json_member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// The member `key` when it is a string, else the empty text.
inline std::string json_string_or_empty(const Json& value, std::string_view key) {
  const Json* m = json_member(value, key);
  return m && m->is_string() ? m->get<std::string>() : std::string();
}

// Compact JSON with the members of every object sorted by key (byte order) at
// every depth; array order is kept. Equal values give byte-equal texts.
StoreResult<std::string> canonical_json_text(const Json& value);

// Appends the JSON library's compact text of the value (members in their
// order), the form answers travel in; bytes that are not UTF-8 come out as
// U+FFFD instead of throwing.
void append_compact_json(std::string& out, const Json& value);

// Appends `text` as a JSON string the way append_compact_json writes it.
void append_json_string(std::string& out, std::string_view text);

// Parses one JSON text; a syntax error or nesting deeper than kMaxJsonDepth is
// an io error with the reader's text.
StoreResult<Json> parse_json(std::string_view text);
// The same, building the value in place (an array's new element, say), so
// that no intermediate value is made and moved; `into` is null on failure.
StoreResult<void> parse_json_into(std::string_view text, Json& into);

// Whether a value built elsewhere (for example command arguments) stays within
// kMaxJsonDepth; refuses it with an io error otherwise.
StoreResult<void> check_json_depth(const Json& value);

// Strict equality: 1 and 1.0 differ, objects compare member by member in any
// order. (The JSON library's own == treats 3 and 3.0 as equal.)
bool json_equal(const Json& a, const Json& b);

// The looser test used to match an expectation against stored data: a missing
// value is equivalent to null, numbers compare as doubles, and an object
// member that is null on one side may be missing on the other.
bool json_equivalent(const Json* a, const Json* b);
inline bool json_equivalent(const std::optional<Json>& a, const std::optional<Json>& b) {
  return json_equivalent(a ? &*a : nullptr, b ? &*b : nullptr);
}

}  // namespace zentrova::store
