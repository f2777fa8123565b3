/*
 * Turns JSON into a flat list of events and reads typed values and records back from it.
 * json_events fills a Collector, either from nlohmann's SAX parser or by walking a parsed value,
 * so both sources share one event form and one depth limit. RecordReader then moves a position
 * over that list: its methods peek at the next event, step over what they accept and return a
 * mismatch as text. On a wrong type the position stays where it is, since the message describes
 * the event found there.
 */
#include "commands/coding_agents/record_reader.h"

#include <fmt/format.h>

namespace zentrova::commands::coding_agents {
namespace {

using Kind = JsonEvent::Kind;
constexpr int kMaxDepth = 128;
constexpr std::string_view kTooDeep = "recursion limit exceeded";

// Collects the parser's events; nlohmann calls these by name.
struct Collector {
  std::vector<JsonEvent> events;
  // Set before open or parse_error returns false, so the reason for stopping is kept for
  // json_events.
  std::optional<std::string> error;
  int depth = 0;

  // Returns true, which tells the parser to go on.
  bool push(JsonEvent e) {
    events.push_back(std::move(e));
    return true;
  }
  // Counts the containers open at the same time: 128 nested arrays pass and the 129th stops the
  // parse. Arrays beside each other do not add up, as the end events count down again.
  bool open(Kind k) {
    if (++depth > kMaxDepth) {
      error = std::string(kTooDeep);
      return false;
    }
    return push({k});
  }
  bool null() { return push({Kind::null}); }
  bool boolean(bool v) { return push({.kind = Kind::boolean, .boolean = v}); }
  bool number_integer(Json::number_integer_t v) { return push({.kind = Kind::integer, .integer = v}); }
  bool number_unsigned(Json::number_unsigned_t v) {
    return push({.kind = Kind::unsigned_integer, .unsigned_integer = v});
  }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return push({.kind = Kind::floating, .floating = v}); }
  // The parser lets its buffer be moved from, which saves a copy; walk must therefore hand in a
  // string of its own.
  bool string(Json::string_t& v) { return push({.kind = Kind::string, .text = std::move(v)}); }
  bool binary(Json::binary_t&) { return push({Kind::null}); }
  bool start_object(std::size_t) { return open(Kind::begin_object); }
  bool key(Json::string_t& v) { return push({.kind = Kind::key, .text = std::move(v)}); }
  bool end_object() {
    --depth;
    return push({Kind::end_object});
  }
  bool start_array(std::size_t) { return open(Kind::begin_array); }
  bool end_array() {
    --depth;
    return push({Kind::end_array});
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error = ex.what();
    return false;
  }
};

// Replays a parsed value as the calls the parser would make. The recursion is bounded, because
// open refuses the container that goes too deep and the false is passed up at once.
bool walk(const Json& v, Collector& c) {
  switch (v.type()) {
    case Json::value_t::null: return c.null();
    case Json::value_t::boolean: return c.boolean(v.get<bool>());
    case Json::value_t::number_integer: return c.number_integer(v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return c.number_unsigned(v.get<std::uint64_t>());
    case Json::value_t::number_float: return c.number_float(v.get<double>(), {});
    case Json::value_t::string: {
      auto s = v.get<std::string>();
      return c.string(s);
    }
    case Json::value_t::object:
      if (!c.start_object(v.size())) return false;
      for (const auto& [k, member] : v.items()) {
        // items() gives a const key while the collector moves from its argument, so a copy is
        // needed.
        auto key = k;
        c.key(key);
        if (!walk(member, c)) return false;
      }
      return c.end_object();
    case Json::value_t::array:
      if (!c.start_array(v.size())) return false;
      for (const auto& member : v)
        if (!walk(member, c)) return false;
      return c.end_array();
    // Takes the remaining types, binary and discarded, as null.
    default: return c.null();
  }
}

}  // namespace

// The whole text must be one JSON value: an empty text or anything but whitespace after the value
// is a parse error.
std::expected<std::vector<JsonEvent>, std::string> json_events(std::string_view text) {
  Collector c;
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &c);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (!ok) return std::unexpected(c.error.value_or("parse error"));
  return std::move(c.events);
}

std::expected<std::vector<JsonEvent>, std::string> json_events(const Json& value) {
  Collector c;
  if (!walk(value, c)) return std::unexpected(c.error.value_or(std::string(kTooDeep)));
  return std::move(c.events);
}

std::string RecordReader::unexpected_here() const {
  const auto* e = peek();
  if (!e) return "end of input";
  switch (e->kind) {
    case Kind::null: return "null";
    case Kind::boolean: return fmt::format("boolean `{}`", e->boolean);
    case Kind::integer: return fmt::format("integer `{}`", e->integer);
    case Kind::unsigned_integer: return fmt::format("integer `{}`", e->unsigned_integer);
    case Kind::floating: return fmt::format("floating point `{}`", e->floating);
    // Dumping as JSON quotes and escapes the text; the replace handler keeps invalid UTF-8 from
    // throwing while an error message is being made.
    case Kind::string: return fmt::format("string {}", Json(e->text).dump(-1, ' ', false, Json::error_handler_t::replace));
    case Kind::begin_object: return "map";
    case Kind::begin_array: return "sequence";
    default: return "end of a container";
  }
}

std::string RecordReader::invalid_type(std::string_view expected) const {
  return fmt::format("invalid type: {}, expected {}", unexpected_here(), expected);
}

bool RecordReader::next_is_null() const { return peek() && peek()->kind == Kind::null; }

// Steps over one event for a scalar, or up to the matching end for a container. For {"a":[1]} the
// depth after the six events is 1, 1, 2, 2, 1, 0, and the loop stops there. At the end of the
// input it does nothing.
void RecordReader::skip() {
  int depth = 0;
  do {
    const auto* e = peek();
    if (!e) return;
    if (e->kind == Kind::begin_object || e->kind == Kind::begin_array) ++depth;
    if (e->kind == Kind::end_object || e->kind == Kind::end_array) --depth;
    ++pos_;
  } while (depth > 0);
}

std::expected<std::string, std::string> RecordReader::string() {
  const auto* e = peek();
  if (!e || e->kind != Kind::string) return std::unexpected(invalid_type("a string"));
  ++pos_;
  return e->text;
}

std::expected<std::optional<std::string>, std::string> RecordReader::optional_string() {
  if (next_is_null()) {
    ++pos_;
    return std::optional<std::string>{};
  }
  auto s = string();
  if (!s) return std::unexpected(s.error());
  return std::optional<std::string>(std::move(*s));
}

std::expected<bool, std::string> RecordReader::boolean() {
  const auto* e = peek();
  if (!e || e->kind != Kind::boolean) return std::unexpected(invalid_type("a boolean"));
  ++pos_;
  return e->boolean;
}

// The names match exactly, case included. An unknown name is a different error from a wrong type,
// and the position has then already moved past the text.
std::expected<HarnessKind, std::string> RecordReader::kind() {
  const auto* e = peek();
  if (!e || e->kind != Kind::string) return std::unexpected(invalid_type("`claude` or `codex`"));
  ++pos_;
  if (e->text == "claude") return HarnessKind::claude;
  if (e->text == "codex") return HarnessKind::codex;
  return std::unexpected(fmt::format("unknown variant `{}`, expected `claude` or `codex`", e->text));
}

std::expected<std::vector<std::string>, std::string> RecordReader::string_list() {
  return list<std::string>([](RecordReader& r) { return r.string(); });
}

std::expected<std::map<std::string, std::string>, std::string> RecordReader::string_map() {
  const auto* e = peek();
  if (!e || e->kind != Kind::begin_object) return std::unexpected(invalid_type("a map"));
  ++pos_;
  std::map<std::string, std::string> out;
  while (peek() && peek()->kind == Kind::key) {
    std::string key = peek()->text;
    ++pos_;
    auto v = string();
    if (!v) return std::unexpected(v.error());
    // Assignment, unlike emplace, lets a later value replace an earlier one of the same key.
    out[std::move(key)] = std::move(*v);
  }
  ++pos_;
  return out;
}

// The first event decides the form: an object is matched by name, an array by position in
// `fields`. A field's reader must consume exactly one value, or the loops here lose their place.
std::expected<void, std::string> RecordReader::record(std::string_view name, std::span<const Field> fields) {
  const auto* e = peek();
  if (e && e->kind == Kind::begin_object) {
    ++pos_;
    std::vector<bool> seen(fields.size(), false);
    while (peek() && peek()->kind == Kind::key) {
      // The view points into the event list, not into the reader, so it stays valid while the
      // position moves on.
      std::string_view key = peek()->text;
      ++pos_;
      std::size_t i = 0;
      while (i < fields.size() && fields[i].name != key) ++i;
      if (i == fields.size()) {
        skip();
        continue;
      }
      // Checked before the value is read, so the first value is not overwritten by the second.
      if (seen[i]) return std::unexpected(fmt::format("duplicate field `{}`", key));
      seen[i] = true;
      // An optional member given as null is none.
      if (fields[i].absent == Absent::none && next_is_null()) {
        ++pos_;
        continue;
      }
      // A null for a required or defaulted member gets here too, and its reader decides whether to
      // accept it.
      if (auto r = fields[i].read(*this); !r) return r;
    }
    ++pos_;
    // Fields are checked in their own order, so with several missing the first in `fields` is
    // named.
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (!seen[i] && fields[i].absent == Absent::required)
        return std::unexpected(fmt::format("missing field `{}`", fields[i].name));
    return {};
  }
  if (e && e->kind == Kind::begin_array) {
    ++pos_;
    auto expected_len = fmt::format("struct {} with {} element{}", name, fields.size(), fields.size() == 1 ? "" : "s");
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!peek() || peek()->kind == Kind::end_array) {
        // In an array that ends early only defaulted members may be missing; an optional one must
        // be given as null. With three required fields and two elements the error is "invalid
        // length 2, expected struct ... with 3 elements".
        if (fields[i].absent == Absent::defaulted) continue;
        return std::unexpected(fmt::format("invalid length {}, expected {}", i, expected_len));
      }
      if (fields[i].absent == Absent::none && next_is_null()) {
        ++pos_;
        continue;
      }
      if (auto r = fields[i].read(*this); !r) return r;
    }
    if (peek() && peek()->kind != Kind::end_array) {
      // Counts the surplus to report the real length: two fields and four elements give 4.
      std::size_t len = fields.size();
      while (peek() && peek()->kind != Kind::end_array) {
        skip();
        ++len;
      }
      return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", len));
    }
    ++pos_;
    return {};
  }
  return std::unexpected(invalid_type(fmt::format("struct {}", name)));
}

}  // namespace zentrova::commands::coding_agents
