#pragma once
// The values of the patent columns, computed from a read document.

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "patent_document_model/columns.h"
#include "patent_document_model/document_root.h"

namespace pdm {

inline constexpr std::array<std::string_view, 6> EP_VALIDATION_STATES{"GE", "KH", "LA", "MA", "MD", "TN"};
inline constexpr std::array<std::string_view, 10> EP_EXTENSION_STATES{"AL", "BA", "HR", "LT", "LV",
                                                                      "ME", "MK", "RO", "RS", "SI"};
inline constexpr std::array<std::string_view, 40> EP_DESIGNATED_STATES{
    "AL", "AT", "BE", "BG", "CH", "CY", "CZ", "DE", "DK", "EE", "ES", "FI", "FR", "GB",
    "GR", "HR", "HU", "IE", "IS", "IT", "LI", "LT", "LU", "LV", "MC", "MD", "ME", "MK",
    "MT", "NL", "NO", "PL", "PT", "RO", "RS", "SE", "SI", "SK", "SM", "TR"};
inline constexpr std::array<std::string_view, 5> FAMILY_COLUMN_KEYS{"publication_number", "country", "kind",
                                                                    "status", "is_representative"};
inline constexpr std::array<std::string_view, 8> FIGURE_COLUMN_KEYS{"id", "file", "num", "width", "height",
                                                                    "kind", "format", "is_representative"};
inline constexpr std::string_view kJoinedListSeparator = " | ";

// One pair per requested column, in the given order: the column's name and its text.
std::vector<std::pair<std::string_view, std::string>> collect_column_json(std::span<const ColumnSpec> columns,
                                                                          const PatentDocument& document);

// The JSON value of one patent column; JSON null for a name outside the catalogue.
nlohmann::ordered_json patent_column_value(const PatentDocument& document, std::string_view name);

// The texts joined with " | " and split again: an element holding " | "
// becomes several, and a list of one empty text gives the empty array.
nlohmann::ordered_json joined_list_value(std::span<const std::string_view> texts);

// Without U+0009, U+000A, U+000C, U+000D and U+0020; everything else stays.
std::string strip_ascii_whitespace(std::string_view text);

// Each distinct non-empty patent citation number once, in order of first appearance.
std::vector<std::string_view> citation_publication_numbers(const PatentDocument& document);

// The packed class and code of every legal event, ascending, without
// duplicates, as texts; events that do not pack are left out.
std::vector<std::string> legal_event_codes(const PatentDocument& document);

// Every object element keeps only the listed keys, in its own order.
nlohmann::ordered_json keep_object_keys(nlohmann::ordered_json array, std::span<const std::string_view> keys);

// For an "EP" document: {"country","status"} per table code that the list
// holds, in table order, the last entry of a country winning.
nlohmann::ordered_json ep_state_column_value(const PatentDocument& document, std::span<const StateEntry> states,
                                             std::span<const std::string_view> table);

}  // namespace pdm
