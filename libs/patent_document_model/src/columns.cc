#include "patent_document_model/columns.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <vector>

#include "patent_document_model/error.h"

namespace pdm {
namespace {

using Json = nlohmann::ordered_json;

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
        out += Json(member->first).dump();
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
    default: out += value.dump(); return;
  }
}

std::string dump(const Json& value) {
  try {
    std::string out;
    write_sorted(value, out);
    return out;
  } catch (const std::exception&) {
    // Texts from the reader are valid UTF-8, so the writer has nothing to refuse.
    return "null";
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

std::string column_json_text(ColumnKind kind, const Json* value) {
  switch (kind) {
    case ColumnKind::text:
    case ColumnKind::date:
      return value && value->is_string() ? dump(*value) : std::string("\"\"");
    case ColumnKind::list:
      return value && value->is_array() ? dump(*value) : std::string("[]");
    case ColumnKind::structured:
      if (!value) return "[]";
      return value->is_structured() ? dump(*value) : dump(*value);
    case ColumnKind::number:
      return value && value->is_number() ? dump(*value) : std::string("null");
    case ColumnKind::bool_:
      return value && value->is_boolean() ? dump(*value) : std::string("null");
  }
  return "null";
}

}  // namespace pdm
