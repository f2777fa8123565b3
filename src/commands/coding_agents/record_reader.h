#pragma once
// Strict reading of the harness's JSON records (spawn requests, accounts, the
// package registry's answers) from JSON events, so the same reader serves a
// file's text, where a repeated key is still visible, and a command argument
// that the bridge has already parsed.
//
// Records follow one set of rules: members by exact name, unknown members
// skipped, a repeated member "duplicate field `x`", an absent required one
// "missing field `x`", and a record also accepted as an array of its members
// in field order.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/kit/harness_kind.h"

namespace zentrova::commands::coding_agents {

using Json = nlohmann::ordered_json;
using kit::HarnessKind;

struct JsonEvent {
  enum class Kind { null, boolean, integer, unsigned_integer, floating, string, begin_object, key, end_object,
                    begin_array, end_array };
  Kind kind;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;
  double floating = 0;
  std::string text;  // a string's or a key's
};

// The events of a JSON text, or the parser's failure. Nesting deeper than
// 128 levels fails with "recursion limit exceeded".
std::expected<std::vector<JsonEvent>, std::string> json_events(std::string_view text);
// The events of a parsed value (whose repeated keys the parser already merged).
std::expected<std::vector<JsonEvent>, std::string> json_events(const Json& value);

class RecordReader {
 public:
  explicit RecordReader(std::span<const JsonEvent> events) : events_(events) {}

  std::expected<std::string, std::string> string();
  // null reads as none.
  std::expected<std::optional<std::string>, std::string> optional_string();
  std::expected<bool, std::string> boolean();
  std::expected<HarnessKind, std::string> kind();
  // An array only: null is a type error.
  std::expected<std::vector<std::string>, std::string> string_list();
  // An object of texts; a repeated key keeps its last value.
  std::expected<std::map<std::string, std::string>, std::string> string_map();
  template <class T, class F>
  std::expected<std::vector<T>, std::string> list(F&& element);
  // Skips one value whole.
  void skip();
  bool at_end() const { return pos_ >= events_.size(); }
  // Whether the next value is null (for optional members of a record type).
  bool next_is_null() const;

  // How one member of a record is read, and what its absence means.
  enum class Absent { required, none, defaulted };
  struct Field {
    std::string_view name;
    Absent absent;
    std::function<std::expected<void, std::string>(RecordReader&)> read;
  };
  // Reads a record, as an object or in positional form; members not read keep
  // what the caller put in them.
  std::expected<void, std::string> record(std::string_view name, std::span<const Field> fields);

 private:
  const JsonEvent* peek() const { return pos_ < events_.size() ? &events_[pos_] : nullptr; }
  std::string unexpected_here() const;
  std::string invalid_type(std::string_view expected) const;

  std::span<const JsonEvent> events_;
  std::size_t pos_ = 0;
};

template <class T, class F>
std::expected<std::vector<T>, std::string> RecordReader::list(F&& element) {
  const auto* e = peek();
  if (!e || e->kind != JsonEvent::Kind::begin_array) return std::unexpected(invalid_type("a sequence"));
  ++pos_;
  std::vector<T> out;
  while (peek() && peek()->kind != JsonEvent::Kind::end_array) {
    auto v = element(*this);
    if (!v) return std::unexpected(v.error());
    out.push_back(std::move(*v));
  }
  ++pos_;
  return out;
}

// A field's reader: stores what `read` (a member of RecordReader or a
// function of it) gives into `target`.
template <class T, class R>
auto store_into(T& target, R read) {
  return [&target, read](RecordReader& r) -> std::expected<void, std::string> {
    auto v = std::invoke(read, r);
    if (!v) return std::unexpected(v.error());
    target = std::move(*v);
    return {};
  };
}

// Reads one value with `read` from the events of a text or a parsed value.
template <class F>
auto read_events(const std::expected<std::vector<JsonEvent>, std::string>& events, F read)
    -> decltype(read(std::declval<RecordReader&>())) {
  if (!events) return std::unexpected(events.error());
  RecordReader r(*events);
  return read(r);
}

}  // namespace zentrova::commands::coding_agents
