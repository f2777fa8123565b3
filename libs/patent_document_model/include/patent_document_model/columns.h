#pragma once
// The column catalogues of the three record kinds the store keeps as table
// rows, and the one rule by which a column value becomes its stored text.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "patent_document_model/short_codes.h"

namespace pdm {

// What a column holds; also its text when the value is absent or of another
// kind: "" for text and date, [] for list and structured, null otherwise.
enum class ColumnKind : std::uint8_t { text = 0, date = 1, list = 2, structured = 3, number = 4, bool_ = 5 };

struct ColumnSpec {
  std::string_view name;
  ColumnKind kind;
};

inline constexpr std::array<ColumnSpec, 21> PATENT_COLUMNS{{
    {"abstract", ColumnKind::text},
    {"applicants", ColumnKind::list},
    {"application_date", ColumnKind::date},
    {"application_number", ColumnKind::text},
    {"assignees", ColumnKind::list},
    {"citations", ColumnKind::list},
    {"claims", ColumnKind::structured},
    {"cpc", ColumnKind::list},
    {"designated_states", ColumnKind::structured},
    {"earliest_priority_date", ColumnKind::date},
    {"extension_states", ColumnKind::structured},
    {"family", ColumnKind::list},
    {"figures", ColumnKind::structured},
    {"grant_date", ColumnKind::date},
    {"inventors", ColumnKind::list},
    {"language", ColumnKind::text},
    {"legal_events", ColumnKind::list},
    {"publication_date", ColumnKind::date},
    {"status", ColumnKind::text},
    {"title", ColumnKind::text},
    {"validation_states", ColumnKind::structured},
}};

inline constexpr std::array<ColumnSpec, 22> PAPER_COLUMNS{{
    {"title", ColumnKind::text},
    {"abstract", ColumnKind::text},
    {"authors", ColumnKind::list},
    {"venue", ColumnKind::text},
    {"publication_date", ColumnKind::date},
    {"publication_year", ColumnKind::number},
    {"cited_by_count", ColumnKind::number},
    {"oa_status", ColumnKind::text},
    {"is_oa", ColumnKind::bool_},
    {"institutions", ColumnKind::list},
    {"countries", ColumnKind::list},
    {"type", ColumnKind::text},
    {"language", ColumnKind::text},
    {"license", ColumnKind::text},
    {"fwci", ColumnKind::number},
    {"citation_percentile", ColumnKind::number},
    {"doi", ColumnKind::text},
    {"topics", ColumnKind::list},
    {"keywords", ColumnKind::list},
    {"funders", ColumnKind::list},
    {"is_retracted", ColumnKind::bool_},
    {"referenced_works_count", ColumnKind::number},
}};

inline constexpr std::array<ColumnSpec, 23> STANDARD_COLUMNS{{
    {"designation", ColumnKind::text},
    {"title", ColumnKind::text},
    {"abstract", ColumnKind::text},
    {"organization", ColumnKind::text},
    {"committee", ColumnKind::text},
    {"status", ColumnKind::text},
    {"status_native", ColumnKind::text},
    {"publication_date", ColumnKind::date},
    {"spec_version", ColumnKind::text},
    {"edition", ColumnKind::number},
    {"type", ColumnKind::text},
    {"series", ColumnKind::text},
    {"release", ColumnKind::text},
    {"is_latest_in_release", ColumnKind::bool_},
    {"work_item", ColumnKind::text},
    {"language", ColumnKind::text},
    {"effective_date", ColumnKind::date},
    {"withdrawn_date", ColumnKind::date},
    {"authors", ColumnKind::list},
    {"page_count", ColumnKind::number},
    {"doi", ColumnKind::text},
    {"has_full_text", ColumnKind::bool_},
    {"patents", ColumnKind::list},
}};

std::span<const ColumnSpec> column_catalogue(DocumentKind kind) noexcept;

// A kind word that is not a document kind has no catalogue: the empty list.
std::span<const ColumnSpec> column_catalogue(std::string_view kind_word) noexcept;

// The names of a catalogue in its order, borrowing the static texts.
std::vector<std::string_view> collect_str_slices(std::span<const ColumnSpec> columns);

// The same names as a fixed array, for callers that keep them as constants.
template <std::size_t N>
constexpr std::array<std::string_view, N> column_names(const std::array<ColumnSpec, N>& columns) {
  std::array<std::string_view, N> names{};
  for (std::size_t i = 0; i < N; ++i) names[i] = columns[i].name;
  return names;
}

// The stored text of one record's column: compact JSON with the members of
// every object sorted by key at every depth. A value of another kind than
// the column's gives the kind's fallback; never fails. `value` null means
// absent, which differs from a JSON null only for structured columns.
std::string column_json_text(ColumnKind kind, const nlohmann::ordered_json* value);
inline std::string column_json_text(ColumnKind kind, const nlohmann::ordered_json& value) {
  return column_json_text(kind, &value);
}
// The same text appended to `out`, for callers that join many.
void append_column_json_text(ColumnKind kind, const nlohmann::ordered_json* value, std::string& out);

}  // namespace pdm
