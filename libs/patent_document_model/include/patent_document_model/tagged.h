#pragma once
// Tagged content: values that name their alternative under the key "type".
// The members of a tagged object are read once into a flat buffer of
// BufferedValue entries (the tag may stand anywhere), and the alternative's
// record is then built from that buffer. Records nested below a buffered value are read from the buffer
// too; they add no path segments, so their errors carry the path of the
// outermost tagged value that was read from the text.

#include <cstdint>
#include <forward_list>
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

// One value of a buffered tagged value. The buffer is flat: a list is
// followed by its elements, an object by its members, each member as a key
// entry and then its value. Strings point into the document text, or into
// the buffer's own copies where the text had escapes; nothing is owned per
// value.
struct BufferedValue {
  enum class Kind : unsigned char { null, boolean, unsigned_int, signed_int, floating, text, list, object, key };

  Kind kind = Kind::null;
  bool b = false;
  std::size_t count = 0;  // list: elements; object: members
  std::size_t size = 1;   // entries of this value and all below it
  union {
    std::uint64_t u = 0;
    std::int64_t i;
    double f;
  };
  std::string_view s;  // text, or a member's key

  // The first element of a list, the first member's key of an object.
  const BufferedValue* first() const noexcept { return this + 1; }
  // The value after this one and all below it.
  const BufferedValue* next() const noexcept { return this + size; }
  // What an error says was found here.
  std::string found() const;
};

// The buffer of one tagged value read from the text.
struct BufferedText {
  std::vector<BufferedValue> values;
  std::forward_list<std::string> unescaped;  // stable copies of strings that had escapes

  std::string_view keep(std::string_view s, bool in_scratch) {
    if (!in_scratch) return s;
    unescaped.emplace_front(s);
    return unescaped.front();
  }
};

// A buffer lent for one tagged value read from the text; reused by the next
// one on the same thread, so reading a list of tagged values allocates once.
class BufferedTextLease {
 public:
  BufferedTextLease();
  ~BufferedTextLease();
  BufferedTextLease(const BufferedTextLease&) = delete;
  BufferedTextLease& operator=(const BufferedTextLease&) = delete;
  BufferedText& operator*() noexcept { return buffer_; }
  BufferedText* operator->() noexcept { return &buffer_; }

 private:
  BufferedText buffer_;
};

// Reads any JSON value at the reader into the buffer, with path segments
// for its members and elements.
bool read_buffered(TextReader& r, BufferedText& out);
// After a member's key: the key entry, the colon and the value.
bool read_buffered_member(TextReader& r, std::string_view key, bool key_in_scratch, BufferedText& out);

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

inline int take_rare_null(BufferReader& r) { return r.at->kind == BufferedValue::Kind::null ? 1 : 0; }

bool read_value(BufferReader& r, std::string& v);
bool read_value(BufferReader& r, bool& v);
bool read_value(BufferReader& r, std::uint8_t& v);
bool read_value(BufferReader& r, std::uint32_t& v);
bool read_value(BufferReader& r, std::int64_t& v);
bool read_value(BufferReader& r, double& v);
bool read_value(BufferReader& r, std::optional<LenientNumber>& v);

template <class V>
bool read_checked_text(BufferReader& r, V& v) {
  if (r.at->kind != BufferedValue::Kind::text) return r.fail_invalid_type("a string");
  auto checked = V::try_from_text(r.at->s);
  if (!checked) return r.fail(std::move(checked.error().message));
  v = *checked;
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
  const std::size_t n = r.at->count;
  v.reserve(v.size() + n);
  const BufferedValue* item = r.at->first();
  for (std::size_t k = 0; k < n; ++k, item = item->next()) {
    v.emplace_back();
    if (!r.read_at(*item, v.back())) return false;
  }
  return true;
}

// A repeated key keeps its last value; the map iterates by key.
template <class T>
bool read_value(BufferReader& r, std::map<std::string, T>& v) {
  if (r.at->kind != BufferedValue::Kind::object) return r.fail_invalid_type("a map");
  const std::size_t n = r.at->count;
  const BufferedValue* key = r.at->first();
  for (std::size_t k = 0; k < n; ++k) {
    const BufferedValue* value = key + 1;
    T item{};
    if (!r.read_at(*value, item)) return false;
    v.insert_or_assign(std::string(key->s), std::move(item));
    key = value->next();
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
    if (at.count != 1) return r.fail("invalid value: map, expected map with a single key");
    word = at.first()->s;
  } else {
    return r.fail_invalid_type("string or map");
  }
  auto found = E::from_word(word);
  if (!found) return r.fail(unknown_variant_message(word, E::kWords));
  if (at.kind == BufferedValue::Kind::object) {
    const BufferedValue& unit = *(at.first() + 1);
    const bool empty_object = unit.kind == BufferedValue::Kind::object && unit.count == 0;
    if (unit.kind != BufferedValue::Kind::null && !empty_object)
      return r.fail(fmt::format("invalid type: {}, expected unit", unit.found()));
  }
  v = *found;
  return true;
}

// A record's object form over a buffered object's members; `skip` is a
// member that is not the record's (the tag of a tagged value), or npos.
template <RecordType T>
bool read_record_members(BufferReader& r, const BufferedValue& object, T& out,
                         std::size_t skip = static_cast<std::size_t>(-1)) {
  constexpr std::size_t N = T::kKeys.size();
  std::bitset<N == 0 ? 1 : N> seen;
  const BufferedValue* entry = object.first();
  for (std::size_t m = 0; m < object.count; ++m) {
    const std::string_view key = entry->s;
    const BufferedValue& value = *(entry + 1);
    entry = value.next();
    if (m == skip) continue;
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

// A record's positional form over `count` buffered elements from `item`,
// which it must use up.
template <RecordType T>
bool read_record_elements(BufferReader& r, const BufferedValue* item, std::size_t count, T& out) {
  constexpr std::size_t N = T::kKeys.size();
  std::size_t used = 0;
  for (std::size_t f = 0; f < N; ++f) {
    if (f >= count) {
      const Presence p = T::kPresence[f];
      if (p == Presence::required || p == Presence::optional)
        return r.fail(invalid_length_message(f, positional_expected(T::kName, N)));
      continue;
    }
    const BufferedValue* saved = r.at;
    r.at = item;
    item = item->next();
    const bool ok = out.read_field(r, f);
    r.at = saved;
    if (!ok) return false;
    used = f + 1;
  }
  if (count > used)
    return r.fail(invalid_length_message(count, fmt::format("{} element{} in sequence", used, used == 1 ? "" : "s")));
  return true;
}

template <RecordType T>
bool read_value(BufferReader& r, T& out) {
  switch (r.at->kind) {
    case BufferedValue::Kind::object: return read_record_members(r, *r.at, out);
    case BufferedValue::Kind::list: return read_record_elements(r, r.at->first(), r.at->count, out);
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
    const BufferedValue* key = at.first();
    for (std::size_t m = 0; m < at.count; ++m) {
      const BufferedValue* value = key + 1;
      const bool is_tag = key->s == kTagKey;
      key = value->next();
      if (!is_tag) continue;
      if (tag >= 0) return r.fail(duplicate_field_message(kTagKey));
      if (!buffered_tag<T>(r, *value, tag)) return false;
      tag_member = m;
    }
    if (tag < 0) return r.fail(missing_field_message(kTagKey));
    return T::build(tag, out, [&](auto& record) { return read_record_members(r, at, record, tag_member); });
  }
  if (at.kind == BufferedValue::Kind::list) {
    if (at.count == 0) return r.fail(missing_field_message(kTagKey));
    int tag = -1;
    const BufferedValue* first = at.first();
    if (!buffered_tag<T>(r, *first, tag)) return false;
    return T::build(tag, out, [&](auto& record) { return read_record_elements(r, first->next(), at.count - 1, record); });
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
    BufferedTextLease buffer;
    buffer->values.emplace_back().kind = BufferedValue::Kind::object;
    std::size_t members = 0;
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
      if (!read_buffered_member(r, key, scratch, *buffer)) break;
      ++members;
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
    BufferedValue& object = buffer->values.front();
    object.count = members;
    object.size = buffer->values.size();
    BufferReader b(r);
    return T::build(tag, out, [&](auto& record) { return read_record_members(b, object, record); });
  }
  if (c == '[') {
    if (!r.enter()) return false;
    bool first = true;
    int tag = -1;
    BufferedTextLease rest;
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
        ok = read_buffered(r, *rest);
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
    return T::build(tag, out,
                    [&](auto& record) { return read_record_elements(b, rest->values.data(), index - 1, record); });
  }
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  return r.fail_invalid_type(T::kExpected);
}

}  // namespace pdm
