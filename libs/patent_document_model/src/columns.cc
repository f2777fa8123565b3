#include "patent_document_model/columns.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <exception>
#include <string>
#include <vector>

#include "patent_document_model/error.h"

namespace pdm {
namespace {

using Json = nlohmann::ordered_json;

// Most texts are printable ASCII without a quote or backslash, which
// nlohmann writes unchanged between quotes: those skip its serializer, by far
// the larger cost of a short text. Anything else goes through it.
void append_string(const std::string& text, std::string& out) {
  for (unsigned char c : text) {
    if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') {
      out += Json(text).dump();
      return;
    }
  }
  out += '"';
  out += text;
  out += '"';
}

template <class I>
void append_integer(I value, std::string& out) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// Compact JSON with the members of every object, at every depth, in byte
// order of their keys (std::string compares like memcmp); array elements keep
// their order. Floats are written by the library's own shortest form
// ("1e16", "1e-7", "2.5", "1.0"), the one its error texts use. Strings go
// through nlohmann, which escapes minimally and refuses invalid UTF-8.
void write_sorted(const Json& value, std::string& out) {
  switch (value.type()) {
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        write_sorted(element, out);
      }
      out += ']';
      return;
    }
    case Json::value_t::object: {
      std::vector<const Json::object_t::value_type*> members;
      members.reserve(value.size());
      for (const auto& member : value.get_ref<const Json::object_t&>()) members.push_back(&member);
      std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
      out += '{';
      bool first = true;
      for (const auto* member : members) {
        if (!first) out += ',';
        first = false;
        append_string(member->first, out);
        out += ':';
        write_sorted(member->second, out);
      }
      out += '}';
      return;
    }
    case Json::value_t::number_float: {
      const double f = value.get<double>();
      out += std::isfinite(f) ? format_double(f) : std::string("null");
      return;
    }
    case Json::value_t::string: append_string(value.get_ref<const std::string&>(), out); return;
    // Integers, booleans and null as the library writes them, without a
    // serializer per value.
    case Json::value_t::number_integer: append_integer(value.get<std::int64_t>(), out); return;
    case Json::value_t::number_unsigned: append_integer(value.get<std::uint64_t>(), out); return;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case Json::value_t::null: out += "null"; return;
    default: out += value.dump(); return;
  }
}

void append_dump(const Json& value, std::string& out) {
  const std::size_t before = out.size();
  try {
    write_sorted(value, out);
  } catch (const std::exception&) {
    // Texts from the reader are valid UTF-8, so the writer has nothing to refuse.
    out.resize(before);
    out += "null";
  }
}

}  // namespace

std::span<const ColumnSpec> column_catalogue(DocumentKind kind) noexcept {
  switch (kind) {
    case DocumentKind::patent: return PATENT_COLUMNS;
    case DocumentKind::paper: return PAPER_COLUMNS;
    case DocumentKind::standard: return STANDARD_COLUMNS;
  }
  return {};
}

std::span<const ColumnSpec> column_catalogue(std::string_view kind_word) noexcept {
  const auto kind = parse_document_kind(kind_word);
  return kind ? column_catalogue(*kind) : std::span<const ColumnSpec>{};
}

std::vector<std::string_view> collect_str_slices(std::span<const ColumnSpec> columns) {
  std::vector<std::string_view> names;
  names.reserve(columns.size());
  for (const auto& column : columns) names.push_back(column.name);
  return names;
}

void append_column_json_text(ColumnKind kind, const Json* value, std::string& out) {
  bool fits = false;
  switch (kind) {
    case ColumnKind::text:
    case ColumnKind::date: fits = value && value->is_string(); break;
    case ColumnKind::list: fits = value && value->is_array(); break;
    case ColumnKind::structured: fits = value != nullptr; break;  // any value, a JSON null included
    case ColumnKind::number: fits = value && value->is_number(); break;
    case ColumnKind::bool_: fits = value && value->is_boolean(); break;
  }
  if (fits) return append_dump(*value, out);
  switch (kind) {
    case ColumnKind::text:
    case ColumnKind::date: out += "\"\""; return;
    case ColumnKind::list:
    case ColumnKind::structured: out += "[]"; return;
    default: out += "null"; return;
  }
}

std::string column_json_text(ColumnKind kind, const Json* value) {
  std::string out;
  append_column_json_text(kind, value, out);
  return out;
}

}  // namespace pdm
