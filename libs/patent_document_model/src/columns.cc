#include "patent_document_model/columns.h"

#include <algorithm>
#include <exception>

namespace pdm {
namespace {

using Json = nlohmann::ordered_json;

// A copy in which every object, at every depth, has its members in byte
// order of their keys; array elements keep their order.
Json sorted_copy(const Json& value) {
  if (value.is_array()) {
    Json out = Json::array();
    out.get_ref<Json::array_t&>().reserve(value.size());
    for (const auto& element : value) out.push_back(sorted_copy(element));
    return out;
  }
  if (value.is_object()) {
    std::vector<const Json::object_t::value_type*> members;
    members.reserve(value.size());
    for (const auto& member : value.get_ref<const Json::object_t&>()) members.push_back(&member);
    // std::string compares like memcmp, that is byte by byte as unsigned.
    std::sort(members.begin(), members.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    Json out = Json::object();
    auto& object = out.get_ref<Json::object_t&>();
    object.reserve(members.size());
    for (const auto* member : members) object.emplace_back(member->first, sorted_copy(member->second));
    return out;
  }
  return value;
}

std::string dump(const Json& value) {
  try {
    return value.dump();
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
      return value && value->is_array() ? dump(sorted_copy(*value)) : std::string("[]");
    case ColumnKind::structured:
      if (!value) return "[]";
      return value->is_structured() ? dump(sorted_copy(*value)) : dump(*value);
    case ColumnKind::number:
      return value && value->is_number() ? dump(*value) : std::string("null");
    case ColumnKind::bool_:
      return value && value->is_boolean() ? dump(*value) : std::string("null");
  }
  return "null";
}

}  // namespace pdm
