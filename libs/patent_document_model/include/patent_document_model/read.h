#pragma once
// The generic readers that every record, enumeration and field kind of the
// model shares. The generated record declarations (records.h) call these from
// their read_field switch; nothing here knows a particular record.

#include <array>
#include <bitset>
#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "patent_document_model/error.h"
#include "patent_document_model/text_reader.h"
#include "patent_document_model/values.h"

namespace pdm {

// How a field may be left out (object form) or cut off (positional form).
enum class Presence : unsigned char {
  required,          // must be given in both forms
  optional,          // null or missing key: absent; positional element must be there
  defaulted,         // missing key or cut off: default; null is a type error
  optional_default,  // as optional, and may be cut off
};

// The members of a record that most records of its kind leave out, held in
// one block allocated when the first of them is set. A long list of records
// then pays a pointer, not every absent member's room, for each one. Reading
// an unallocated block sees every member absent or at its default. Copies
// are deep, so a record keeps value semantics.
template <class T>
class RareMembers {
 public:
  RareMembers() = default;
  RareMembers(const RareMembers& other)
    requires std::copy_constructible<T>
      : block_(other.block_ ? std::make_unique<T>(*other.block_) : nullptr) {}
  RareMembers& operator=(const RareMembers& other)
    requires std::copy_constructible<T>
  {
    if (this != &other) block_ = other.block_ ? std::make_unique<T>(*other.block_) : nullptr;
    return *this;
  }
  RareMembers(RareMembers&&) noexcept = default;
  RareMembers& operator=(RareMembers&&) noexcept = default;

  const T& operator*() const noexcept { return block_ ? *block_ : absent(); }
  const T* operator->() const noexcept { return &**this; }
  // The block for writing; allocated on first use.
  T& mut() {
    if (!block_) block_ = std::make_unique<T>();
    return *block_;
  }
  bool allocated() const noexcept { return block_ != nullptr; }

 private:
  static const T& absent() noexcept {
    static const T none{};
    return none;
  }
  std::unique_ptr<T> block_;
};

// An optional rare member given as null stays absent without allocating the
// block; records that write out every member as null stay small.
inline int take_rare_null(TextReader& r) { return r.take_null(); }
template <class Source, class Block, class Member>
bool read_rare_optional(Source& source, RareMembers<Block>& rare, Member Block::*member) {
  if (!rare.allocated()) {
    const int null = take_rare_null(source);
    if (null != 0) return null == 1;
  }
  return read_value(source, rare.mut().*member);
}

template <class T>
concept RecordType = requires(std::string_view key) {
  { T::kName } -> std::convertible_to<std::string_view>;
  T::kKeys;
  T::kPresence;
  { T::field_from_key(key) } -> std::same_as<int>;
};

template <class E>
concept EnumerationType = requires(std::string_view word) {
  { E::kName } -> std::convertible_to<std::string_view>;
  E::kWords;
  { E::from_word(word) } -> std::same_as<std::optional<E>>;
};

// --- scalars -----------------------------------------------------------------
inline bool read_value(TextReader& r, std::string& v) { return r.read_string(v); }
inline bool read_value(TextReader& r, bool& v) { return r.read_bool(v); }
inline bool read_value(TextReader& r, std::uint8_t& v) { return r.read_u8(v); }
inline bool read_value(TextReader& r, std::uint32_t& v) { return r.read_u32(v); }
inline bool read_value(TextReader& r, std::int64_t& v) { return r.read_i64(v); }
inline bool read_value(TextReader& r, double& v) { return r.read_f64(v); }

// Dates and languages: a JSON string, then the value's own check. A refused
// text is an error without a position of its own (the enclosing value
// places it).
template <class V>
bool read_checked_text(TextReader& r, V& v) {
  std::string_view text;
  if (!r.read_string_view(text)) return false;
  auto checked = V::try_from_text(text);
  if (!checked) return r.fail_unplaced(std::move(checked.error().message));
  v = *checked;
  return true;
}
inline bool read_value(TextReader& r, IsoDate& v) { return read_checked_text(r, v); }
inline bool read_value(TextReader& r, PartialIsoDate& v) { return read_checked_text(r, v); }
inline bool read_value(TextReader& r, LanguageCode& v) { return read_checked_text(r, v); }

// The lenient number: null gives absent, any JSON number is held, anything
// else is refused ("a JSON number"); arrays and objects are entered first.
bool read_lenient_number(TextReader& r, std::optional<LenientNumber>& v);
inline bool read_value(TextReader& r, std::optional<LenientNumber>& v) { return read_lenient_number(r, v); }

// --- optional values -----------------------------------------------------------
template <class T>
bool read_value(TextReader& r, std::optional<T>& v) {
  const int n = r.take_null();
  if (n < 0) return false;
  if (n == 1) {
    v.reset();
    return true;
  }
  v.emplace();
  return read_value(r, *v);
}

// A record held by pointer: optional, and adds no path segment.
template <class T>
bool read_value(TextReader& r, std::unique_ptr<T>& v) {
  const int n = r.take_null();
  if (n < 0) return false;
  if (n == 1) {
    v.reset();
    return true;
  }
  v = std::make_unique<T>();
  return read_value(r, *v);
}

// --- lists and maps -------------------------------------------------------------
template <class T>
bool read_value(TextReader& r, std::vector<T>& v) {
  const int c = r.peek_ws();
  if (c != '[') {
    if (c < 0) return r.fail_peek("EOF while parsing a value");
    return r.fail_invalid_type("a sequence");
  }
  if (!r.enter()) return false;
  bool first = true;
  std::size_t i = 0;
  int e;
  while ((e = r.next_element(first)) == 1) {
    r.push_element(i++);
    v.emplace_back();
    const bool ok = read_value(r, v.back());
    r.pop();
    if (!ok) break;
  }
  r.leave();
  if (r.failed()) {
    r.place_after_close(']');
    return false;
  }
  r.eat();
  return true;
}

// A map from free text keys; a repeated key keeps its last value.
template <class T>
bool read_value(TextReader& r, std::map<std::string, T>& v) {
  const int c = r.peek_ws();
  if (c != '{') {
    if (c < 0) return r.fail_peek("EOF while parsing a value");
    return r.fail_invalid_type("a map");
  }
  if (!r.enter()) return false;
  bool first = true;
  std::string_view key;
  bool scratch = false;
  int k;
  while ((k = r.next_key(first, key, scratch)) == 1) {
    std::string owned(key);
    if (!r.expect_colon()) break;
    r.push_member(owned, true);
    T value{};
    const bool ok = read_value(r, value);
    r.pop();
    if (!ok) break;
    v.insert_or_assign(std::move(owned), std::move(value));
  }
  r.leave();
  if (r.failed()) {
    r.place_after_close('}');
    return false;
  }
  r.eat();
  return true;
}

// --- enumerations -----------------------------------------------------------
// The string form "word" or the object form {"word": null}.
template <EnumerationType E>
bool read_value(TextReader& r, E& v) {
  const int c = r.peek_ws();
  if (c == '"') {
    std::string_view word;
    bool scratch = false;
    if (!r.read_str(word, scratch)) return false;
    auto found = E::from_word(word);
    if (!found) return r.fail_here(unknown_variant_message(word, E::kWords));
    v = *found;
    return true;
  }
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  if (c != '{') return r.fail_peek("expected value");
  if (!r.enter()) return false;
  const bool ok = [&] {
    const int k = r.peek_ws();
    if (k == '}') return r.fail_peek("expected value");
    if (k < 0) return r.fail_peek("EOF while parsing an object");
    if (k != '"') return r.fail_peek("key must be a string");
    std::string_view word;
    bool scratch = false;
    if (!r.read_str(word, scratch)) return false;
    auto found = E::from_word(word);
    if (!found) return r.fail_here(unknown_variant_message(word, E::kWords));
    if (!r.expect_colon()) return false;
    r.push_word(E::kWords[static_cast<std::size_t>(found->value)], false);
    bool unit = false;
    const int u = r.peek_ws();
    if (u < 0) {
      r.fail_peek("EOF while parsing a value");
    } else if (u == 'n') {
      r.eat();
      unit = r.read_ident("ull");
    } else {
      r.fail_invalid_type("unit");
    }
    r.pop();
    if (!unit) return false;
    const int close = r.peek_ws();
    if (close < 0) return r.fail_peek("EOF while parsing an object");
    if (close != '}') return r.fail_peek("expected value");
    r.eat();
    v = *found;
    return true;
  }();
  r.leave();
  return ok;
}

// --- records -------------------------------------------------------------
template <RecordType T>
bool read_record_object(TextReader& r, T& out) {
  constexpr std::size_t N = T::kKeys.size();
  std::bitset<N == 0 ? 1 : N> seen;
  bool first = true;
  std::string_view key;
  bool scratch = false;
  for (;;) {
    const int k = r.next_key(first, key, scratch);
    if (k < 0) return false;
    if (k == 0) break;
    const int idx = T::field_from_key(key);
    if (idx < 0) {
      r.push_member(key, scratch);
      r.fail_unplaced(unknown_field_message(key, T::kKeys));
      r.pop();
      return false;
    }
    const auto f = static_cast<std::size_t>(idx);
    if (seen[f]) return r.fail_unplaced(duplicate_field_message(T::kKeys[f]));
    seen[f] = true;
    if (!r.expect_colon()) return false;
    r.push_member(key, scratch);
    const bool ok = out.read_field(r, f);
    r.pop();
    if (!ok) return false;
  }
  for (std::size_t f = 0; f < N; ++f) {
    if (!seen[f] && T::kPresence[f] == Presence::required) return r.fail_unplaced(missing_field_message(T::kKeys[f]));
  }
  r.eat();  // the closing brace
  return true;
}

template <RecordType T>
bool read_record_positional(TextReader& r, T& out) {
  constexpr std::size_t N = T::kKeys.size();
  bool first = true;
  for (std::size_t f = 0; f < N; ++f) {
    const int e = r.next_element(first);
    if (e < 0) return false;
    if (e == 0) {
      const Presence p = T::kPresence[f];
      if (p == Presence::required || p == Presence::optional)
        return r.fail_unplaced(invalid_length_message(f, positional_expected(T::kName, N)));
      continue;
    }
    r.push_element(f);
    const bool ok = out.read_field(r, f);
    r.pop();
    if (!ok) return false;
  }
  return r.end_positional();
}

template <RecordType T>
bool read_value(TextReader& r, T& out) {
  const int c = r.peek_ws();
  if (c == '{' || c == '[') {
    if (!r.enter()) return false;
    const bool ok = c == '{' ? read_record_object(r, out) : read_record_positional(r, out);
    r.leave();
    if (!ok) r.place_after_close(c == '{' ? '}' : ']');
    return ok;
  }
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  return r.fail_invalid_type(T::kExpected);
}

}  // namespace pdm
