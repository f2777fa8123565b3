/*
 * Writes, parses and compares JSON values for the local store. Canonical text sorts object keys,
 * so insertion order does not show, and fails on strings that are not UTF-8; the compact writer
 * keeps the order and replaces bad bytes. Parsing and the separate depth check share one limit and
 * one error text. Of the two comparisons, the strict one tells integers from floating-point
 * numbers and a missing key from null, while the loose one does not.
 */
#include "store/localdb/json.h"

#include <algorithm>
#include <vector>

#include "base/json_parse.h"

namespace zentrova::store {
namespace {

// One serializer of the library writes every key and scalar of a call, so
// escaping and number formatting follow its rules; setting one up per value
// cost more than the writing itself.
using Serializer = nlohmann::detail::serializer<Json>;

// The two false arguments turn off pretty printing and ASCII-only escaping, so other characters
// stay as UTF-8.
void write_scalar(Serializer& writer, const Json& v) { writer.dump(v, false, false, 0); }

// Punctuation goes straight into `out` while keys and scalars reach it through `writer`, so the
// writer must have been set up on this same string.
void write_canonical(std::string& out, Serializer& writer, const Json& v) {
  switch (v.type()) {
    case Json::value_t::object: {
      const auto& object = v.get_ref<const Json::object_t&>();
      // Sorting pointers avoids copying members and leaves the const value as it is. Keys compare
      // bytewise, so "B" comes before "a".
      std::vector<const Json::object_t::value_type*> members;
      members.reserve(object.size());
      for (const auto& m : object) members.push_back(&m);
      std::sort(members.begin(), members.end(),
                [](const auto* a, const auto* b) { return a->first < b->first; });
      out += '{';
      bool first = true;
      for (const auto* m : members) {
        if (!first) out += ',';
        first = false;
        write_scalar(writer, Json(m->first));
        out += ':';
        write_canonical(out, writer, m->second);
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        write_canonical(out, writer, e);
      }
      out += ']';
      return;
    }
    default:
      write_scalar(writer, v);
  }
}

bool is_int(const Json& v) { return v.is_number_integer(); }  // signed or unsigned

// Expects two integers. When just one is unsigned, the sign of the other is checked first;
// otherwise -1, read as unsigned, would equal 18446744073709551615.
bool same_integer(const Json& a, const Json& b) {
  if (a.is_number_unsigned() && b.is_number_unsigned())
    return a.get<std::uint64_t>() == b.get<std::uint64_t>();
  if (a.is_number_unsigned()) return b.get<std::int64_t>() >= 0 && a.get<std::uint64_t>() == b.get<std::uint64_t>();
  if (b.is_number_unsigned()) return a.get<std::int64_t>() >= 0 && a.get<std::uint64_t>() == b.get<std::uint64_t>();
  return a.get<std::int64_t>() == b.get<std::int64_t>();
}

// Only arrays and objects count as levels, empty ones too: called with level 1, [[1]] reaches
// level 2. The walk stops at the first container past the limit, which also bounds its own
// recursion.
bool depth_within(const Json& v, int level) {
  if (!v.is_structured()) return true;
  if (level > kMaxJsonDepth) return false;
  for (const auto& e : v) {
    if (!depth_within(e, level + 1)) return false;
  }
  return true;
}

}  // namespace

StoreResult<std::string> canonical_json_text(const Json& value) {
  // The strict handler makes the writer throw on invalid UTF-8. The exception becomes an error
  // result here, and the partly written text is dropped.
  try {
    std::string out;
    Serializer writer(nlohmann::detail::output_adapter<char>(out), ' ', Json::error_handler_t::strict);
    write_canonical(out, writer, value);
    return out;
  } catch (const Json::exception& e) {
    return io_error(e.what());
  }
}

// Appends after whatever `out` already holds. The replace handler writes U+FFFD for invalid bytes,
// where the canonical writer would fail.
void append_compact_json(std::string& out, const Json& value) {
  Serializer writer(nlohmann::detail::output_adapter<char>(out), ' ', Json::error_handler_t::replace);
  writer.dump(value, false, false, 0);
}

void append_json_string(std::string& out, std::string_view text) {
  // Printable ASCII without quote or backslash stands as it is; the writer
  // takes everything else (escapes, U+FFFD for bytes that are not UTF-8).
  bool plain = std::all_of(text.begin(), text.end(), [](char ch) {
    unsigned char c = static_cast<unsigned char>(ch);
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
  });
  if (!plain) return append_compact_json(out, Json(std::string(text)));
  // Empty text also takes this path and becomes two quotes.
  out += '"';
  out += text;
  out += '"';
}

StoreResult<void> parse_json_into(std::string_view text, Json& into) {
  // Excess depth gets the same text as in check_json_depth, so callers see one message for both.
  if (auto failure = base::parse_json_within(text, into, kMaxJsonDepth))
    return io_error(failure->too_deep ? std::string(kDepthErrorText) : failure->message);
  return {};
}

StoreResult<Json> parse_json(std::string_view text) {
  Json value;
  if (auto r = parse_json_into(text, value); !r) return std::unexpected(r.error());
  return value;
}

StoreResult<void> check_json_depth(const Json& value) {
  if (!depth_within(value, 1)) return io_error(std::string(kDepthErrorText));
  return {};
}

bool json_equal(const Json& a, const Json& b) {
  // Numbers come before the type check because signed and unsigned integers are different types: 1
  // equals 1 in either form, but not 1.0.
  if (a.is_number() && b.is_number()) {
    if (is_int(a) != is_int(b)) return false;
    if (is_int(a)) return same_integer(a, b);
    return a.get<double>() == b.get<double>();
  }
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (!json_equal(a[i], b[i])) return false;
      return true;
    }
    case Json::value_t::object: {
      // With equal sizes, finding each key of `a` in `b` proves that the key sets match, so key
      // order does not matter and no second walk is needed.
      if (a.size() != b.size()) return false;
      for (auto it = a.begin(); it != a.end(); ++it) {
        auto other = b.find(it.key());
        if (other == b.end() || !json_equal(*it, *other)) return false;
      }
      return true;
    }
    default:
      return a == b;
  }
}

// A null pointer stands for a missing member and counts the same as JSON null, so {"a":null} and
// {} are equivalent. Array lengths still count: [null] and [] differ.
bool json_equivalent(const Json* a, const Json* b) {
  bool a_null = !a || a->is_null();
  bool b_null = !b || b->is_null();
  if (a_null || b_null) return a_null && b_null;
  // Comparing as doubles makes 1 and 1.0 equivalent; integers beyond 2^53 that round to the same
  // double are equivalent too.
  if (a->is_number() && b->is_number()) return a->get<double>() == b->get<double>();
  if (a->type() != b->type()) return false;
  switch (a->type()) {
    case Json::value_t::array: {
      if (a->size() != b->size()) return false;
      for (std::size_t i = 0; i < a->size(); ++i)
        if (!json_equivalent(&(*a)[i], &(*b)[i])) return false;
      return true;
    }
    case Json::value_t::object: {
      for (auto it = a->begin(); it != a->end(); ++it) {
        auto other = b->find(it.key());
        if (!json_equivalent(&*it, other == b->end() ? nullptr : &*other)) return false;
      }
      // The first walk cannot see keys that only `b` has; they pass only when their value is null.
      // Sizes are not compared, since such keys may make them differ.
      for (auto it = b->begin(); it != b->end(); ++it) {
        if (a->find(it.key()) == a->end() && !json_equivalent(nullptr, &*it)) return false;
      }
      return true;
    }
    default:
      return *a == *b;
  }
}

}  // namespace zentrova::store
