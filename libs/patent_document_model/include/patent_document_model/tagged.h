#pragma once
// Tagged content: values that name their alternative under the key "type".
// The members of a tagged object are read once into a BufferedValue (the tag
// may stand anywhere), and the alternative's record is then built from that
// buffer. Records nested below a buffered value are read from the buffer
// too; they add no path segments, so their errors carry the path of the
// outermost tagged value that was read from the text.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "patent_document_model/read.h"

namespace pdm {

struct BufferedMember;

struct BufferedValue {
  enum class Kind : unsigned char { null, boolean, unsigned_int, signed_int, floating, text, list, object };
  using Member = BufferedMember;

  Kind kind = Kind::null;
  bool b = false;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;
  std::string s;
  std::vector<BufferedValue> items;  // list
  std::vector<Member> members;       // object, in input order, repeats kept

  // What an error says was found here.
  std::string found() const;
};

// A member of a buffered object: its key text and its value.
struct BufferedMember {
  std::string first;
  BufferedValue second;
};

// Reads any JSON value at the reader into a buffer, with path segments for
// its members and elements.
bool read_buffered(TextReader& r, BufferedValue& out);
// After a member's key: the colon and the value, appended to `members`.
bool read_buffered_member(TextReader& r, std::string_view key, std::vector<BufferedValue::Member>& members);

// The reading source over a buffer. Errors go to the text reader that the
// tagged value came from, without a position of their own.
class BufferReader {
 public:
  explicit BufferReader(TextReader& text) noexcept : text_(text) {}
  const BufferedValue* at = nullptr;  // the value being read
  bool fail(std::string message) { return text_.fail_unplaced(std::move(message)); }
  bool fail_invalid_type(std::string_view expected) {
    return fail(fmt::format("invalid type: {}, expected {}", at->found(), expected));
  }
  bool fail_invalid_value(std::string_view expected) {
    return fail(fmt::format("invalid value: {}, expected {}", at->found(), expected));
  }
  // Reads `v` from `value`, then returns to the current value.
  template <class T>
  bool read_at(const BufferedValue& value, T& v);

 private:
  TextReader& text_;
};

bool read_value(BufferReader& r, std::string& v);
bool read_value(BufferReader& r, bool& v);
bool read_value(BufferReader& r, std::uint8_t& v);
bool read_value(BufferReader& r, std::uint32_t& v);
bool read_value(BufferReader& r, std::int64_t& v);
bool read_value(BufferReader& r, double& v);
bool read_value(BufferReader& r, std::optional<LenientNumber>& v);

template <class V>
bool read_checked_text(BufferReader& r, V& v) {
  std::string text;
  if (!read_value(r, text)) return false;
  auto checked = V::try_from_text(std::move(text));
  if (!checked) return r.fail(std::move(checked.error().message));
  v = std::move(*checked);
  return true;
}
inline bool read_value(BufferReader& r, IsoDate& v) { return read_checked_text(r, v); }
inline bool read_value(BufferReader& r, PartialIsoDate& v) { return read_checked_text(r, v); }
inline bool read_value(BufferReader& r, LanguageCode& v) { return read_checked_text(r, v); }

template <class T>
bool read_value(BufferReader& r, std::optional<T>& v) {
  if (r.at->kind == BufferedValue::Kind::null) {
    v.reset();
    return true;
  }
  v.emplace();
  return read_value(r, *v);
}

template <class T>
bool read_value(BufferReader& r, std::unique_ptr<T>& v) {
  if (r.at->kind == BufferedValue::Kind::null) {
    v.reset();
    return true;
  }
  v = std::make_unique<T>();
  return read_value(r, *v);
}

template <class T>
bool read_value(BufferReader& r, std::vector<T>& v) {
  if (r.at->kind != BufferedValue::Kind::list) return r.fail_invalid_type("a sequence");
  v.reserve(r.at->items.size());
  for (const auto& item : r.at->items) {
    v.emplace_back();
    if (!r.read_at(item, v.back())) return false;
  }
  return true;
}

// A repeated key keeps its last value; the map iterates by key.
template <class T>
bool read_value(BufferReader& r, std::map<std::string, T>& v) {
  if (r.at->kind != BufferedValue::Kind::object) return r.fail_invalid_type("a map");
  for (const auto& [key, value] : r.at->members) {
    T item{};
    if (!r.read_at(value, item)) return false;
    v.insert_or_assign(key, std::move(item));
  }
  return true;
}

// A word as text, or an object whose single key is the word and whose value
// is null or an empty object.
template <EnumerationType E>
bool read_value(BufferReader& r, E& v) {
  const BufferedValue& at = *r.at;
  std::string_view word;
  if (at.kind == BufferedValue::Kind::text) {
    word = at.s;
  } else if (at.kind == BufferedValue::Kind::object) {
    if (at.members.size() != 1) return r.fail("invalid value: map, expected map with a single key");
    word = at.members[0].first;
  } else {
    return r.fail_invalid_type("string or map");
  }
  auto found = E::from_word(word);
  if (!found) return r.fail(unknown_variant_message(word, E::kWords));
  if (at.kind == BufferedValue::Kind::object) {
    const BufferedValue& unit = at.members[0].second;
    const bool empty_object = unit.kind == BufferedValue::Kind::object && unit.members.empty();
    if (unit.kind != BufferedValue::Kind::null && !empty_object)
      return r.fail(fmt::format("invalid type: {}, expected unit", unit.found()));
  }
  v = *found;
  return true;
}

// A record's object form over buffered members; `skip` is a member that is
// not the record's (the tag of a tagged value), or npos.
template <RecordType T>
bool read_record_members(BufferReader& r, std::span<const BufferedValue::Member> members, T& out,
                         std::size_t skip = static_cast<std::size_t>(-1)) {
  constexpr std::size_t N = T::kKeys.size();
  std::bitset<N == 0 ? 1 : N> seen;
  for (std::size_t m = 0; m < members.size(); ++m) {
    if (m == skip) continue;
    const auto& [key, value] = members[m];
    const int idx = T::field_from_key(key);
    if (idx < 0) return r.fail(unknown_field_message(key, T::kKeys));
    const auto f = static_cast<std::size_t>(idx);
    if (seen[f]) return r.fail(duplicate_field_message(T::kKeys[f]));
    seen[f] = true;
    const BufferedValue* saved = r.at;
    r.at = &value;
    const bool ok = out.read_field(r, f);
    r.at = saved;
    if (!ok) return false;
  }
  for (std::size_t f = 0; f < N; ++f)
    if (!seen[f] && T::kPresence[f] == Presence::required) return r.fail(missing_field_message(T::kKeys[f]));
  return true;
}

// A record's positional form over buffered elements, which it must use up.
template <RecordType T>
bool read_record_elements(BufferReader& r, std::span<const BufferedValue> items, T& out) {
  constexpr std::size_t N = T::kKeys.size();
  std::size_t used = 0;
  for (std::size_t f = 0; f < N; ++f) {
    if (f >= items.size()) {
      const Presence p = T::kPresence[f];
      if (p == Presence::required || p == Presence::optional)
        return r.fail(invalid_length_message(f, positional_expected(T::kName, N)));
      continue;
    }
    const BufferedValue* saved = r.at;
    r.at = &items[f];
    const bool ok = out.read_field(r, f);
    r.at = saved;
    if (!ok) return false;
    used = f + 1;
  }
  if (items.size() > used)
    return r.fail(invalid_length_message(items.size(), fmt::format("{} element{} in sequence", used, used == 1 ? "" : "s")));
  return true;
}

template <RecordType T>
bool read_value(BufferReader& r, T& out) {
  switch (r.at->kind) {
    case BufferedValue::Kind::object: return read_record_members(r, r.at->members, out);
    case BufferedValue::Kind::list: return read_record_elements(r, r.at->items, out);
    default: return r.fail_invalid_type(T::kExpected);
  }
}

template <class T>
bool BufferReader::read_at(const BufferedValue& value, T& v) {
  const BufferedValue* saved = at;
  at = &value;
  const bool ok = read_value(*this, v);
  at = saved;
  return ok;
}

// --- tagged values ----------------------------------------------------------
template <class T>
concept TaggedType = requires(std::string_view name) {
  { T::kName } -> std::convertible_to<std::string_view>;
  T::kTags;
  { T::tag_from_name(name) } -> std::same_as<int>;
};

inline constexpr std::string_view kTagKey = "type";

// A tag read from a buffer: its text, or its position as an unsigned integer.
template <TaggedType T>
bool buffered_tag(BufferReader& r, const BufferedValue& tag, int& out) {
  if (tag.kind == BufferedValue::Kind::text) {
    out = T::tag_from_name(tag.s);
    if (out < 0) return r.fail(unknown_variant_message(tag.s, T::kTags));
    return true;
  }
  if (tag.kind == BufferedValue::Kind::unsigned_int) {
    if (tag.u >= T::kTags.size())
      return r.fail(fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < {}", tag.u, T::kTags.size()));
    out = static_cast<int>(tag.u);
    return true;
  }
  return r.fail(fmt::format("invalid type: {}, expected variant identifier", tag.found()));
}

// A tagged value nested in a buffer.
template <TaggedType T>
bool read_value(BufferReader& r, T& out) {
  const BufferedValue& at = *r.at;
  if (at.kind == BufferedValue::Kind::object) {
    int tag = -1;
    std::size_t tag_member = static_cast<std::size_t>(-1);
    for (std::size_t m = 0; m < at.members.size(); ++m) {
      if (at.members[m].first != kTagKey) continue;
      if (tag >= 0) return r.fail(duplicate_field_message(kTagKey));
      if (!buffered_tag<T>(r, at.members[m].second, tag)) return false;
      tag_member = m;
    }
    if (tag < 0) return r.fail(missing_field_message(kTagKey));
    return T::build(tag, out, [&](auto& record) { return read_record_members(r, at.members, record, tag_member); });
  }
  if (at.kind == BufferedValue::Kind::list) {
    if (at.items.empty()) return r.fail(missing_field_message(kTagKey));
    int tag = -1;
    if (!buffered_tag<T>(r, at.items[0], tag)) return false;
    std::span<const BufferedValue> rest(at.items.data() + 1, at.items.size() - 1);
    return T::build(tag, out, [&](auto& record) { return read_record_elements(r, rest, record); });
  }
  return r.fail_invalid_type(T::kExpected);
}

// A tagged value read from the text: members are buffered in one pass, then
// the alternative's record is built from the buffer.
template <TaggedType T>
bool read_value(TextReader& r, T& out) {
  const int c = r.peek_ws();
  if (c == '{') {
    if (!r.enter()) return false;
    int tag = -1;
    BufferedValue buffer;
    buffer.kind = BufferedValue::Kind::object;
    bool first = true;
    std::string_view key;
    bool scratch = false;
    int k;
    while ((k = r.next_key(first, key, scratch)) == 1) {
      if (key == kTagKey) {
        if (tag >= 0) {
          r.fail_unplaced(duplicate_field_message(kTagKey));
          break;
        }
        if (!r.expect_colon()) break;
        r.push_member(kTagKey, false);
        const int v = r.peek_ws();
        if (v == '"') {
          std::string_view name;
          bool s = false;
          if (r.read_str(name, s)) {
            tag = T::tag_from_name(name);
            if (tag < 0) r.fail_here(unknown_variant_message(name, T::kTags));
          }
        } else if (v < 0) {
          r.fail_peek("EOF while parsing a value");
        } else {
          r.fail_invalid_type("variant identifier");
        }
        r.pop();
        if (r.failed()) break;
        continue;
      }
      if (!read_buffered_member(r, key, buffer.members)) break;
    }
    // A missing tag is the object's own error: placed just past its brace,
    // as in the array form.
    if (!r.failed() && tag < 0) r.fail_unplaced(missing_field_message(kTagKey));
    r.leave();
    if (r.failed()) {
      r.place_after_close('}');
      return false;
    }
    r.eat();  // the closing brace; errors of the build below are placed by the enclosing value
    BufferReader b(r);
    return T::build(tag, out, [&](auto& record) { return read_record_members(b, buffer.members, record); });
  }
  if (c == '[') {
    if (!r.enter()) return false;
    bool first = true;
    int tag = -1;
    BufferedValue rest;
    rest.kind = BufferedValue::Kind::list;
    std::size_t index = 0;
    int e;
    while ((e = r.next_element(first)) == 1) {
      r.push_element(index);
      bool ok;
      if (index == 0) {
        const int v = r.peek_ws();
        ok = false;
        if (v == '"') {
          std::string_view name;
          bool s = false;
          if (r.read_str(name, s)) {
            tag = T::tag_from_name(name);
            ok = tag >= 0 || r.fail_here(unknown_variant_message(name, T::kTags));
          }
        } else {
          r.fail_invalid_type("variant identifier");
        }
      } else {
        ok = read_buffered(r, rest.items.emplace_back());
      }
      r.pop();
      if (!ok) break;
      ++index;
    }
    if (!r.failed() && tag < 0) r.fail_unplaced(missing_field_message(kTagKey));
    r.leave();
    if (r.failed()) {
      r.place_after_close(']');
      return false;
    }
    r.eat();
    BufferReader b(r);
    return T::build(tag, out, [&](auto& record) { return read_record_elements(b, rest.items, record); });
  }
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  return r.fail_invalid_type(T::kExpected);
}

}  // namespace pdm
