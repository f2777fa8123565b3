/*
 * Makes one row of JSON texts per publication, in the order of the requested columns.
 * export_patent_row checks the number, reads the file, parses it and collects its column texts; a
 * step that fails falls back to row_without_document. Callers therefore get a full row and no
 * error, and only the log tells an unreadable document from a missing one.
 */
#include "store/exporter/exporter.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/read_file.h"
#include "patent_document_model/columns_values.h"
#include "patent_document_model/error.h"
#include "store/state/store_state.h"

namespace zentrova::store {
namespace {

constexpr std::string_view kPublicationColumn = "publication_number";

// Any bytes become a JSON string: a number that is not UTF-8 is kept with
// replacement characters rather than failing the whole export.
std::string json_string(std::string_view text) {
  // An indent of -1 gives compact output, and line breaks inside the text are escaped, so the
  // value stays on one line.
  return nlohmann::ordered_json(std::string(text)).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void warn_unreadable(std::string_view publication, std::string_view error) {
  warn_patent_unreadable("zentrova_desktop_lib::store::exporter", publication, error);
}

}  // namespace

void warn_patent_unreadable(std::string_view target, std::string_view publication, std::string_view error) {
  base::logger(target)->warn("[local] patent unreadable publication={} error={}", pdm::escape_control(publication),
                             pdm::escape_control(error));
}

ExportRow row_from_document(std::span<const std::string_view> columns, const pdm::PatentDocument& document,
                            const ColumnTexts& texts) {
  ExportRow row;
  row.reserve(columns.size());
  for (auto name : columns) {
    // Handled before the lookup, so a pair of the same name in `texts` is ignored.
    if (name == kPublicationColumn) {
      row.push_back(json_string(document.publication_number));
      continue;
    }
    auto it = std::ranges::find(texts, name, &ColumnTexts::value_type::first);
    // The text is already JSON and goes in unquoted; "null" is the JSON literal, not a string.
    row.push_back(it == texts.end() ? std::string("null") : it->second);
  }
  return row;
}

ExportRow row_without_document(std::span<const std::string_view> columns, std::string_view publication) {
  ExportRow row;
  row.reserve(columns.size());
  for (auto name : columns) row.push_back(name == kPublicationColumn ? json_string(publication) : "null");
  return row;
}

ExportRow export_patent_row(const std::filesystem::path& folder, std::span<const std::string_view> columns,
                            std::string_view publication) {
  // The number names a file only when it is one plain path component.
  if (!check_path_segment(publication)) return row_without_document(columns, publication);
  auto text = base::read_whole_file(folder / (std::string(publication) + ".json"));
  if (!text) {
    // ENOENT means the document was never stored or is gone, which is expected; other read errors
    // are logged.
    if (text.error() != ENOENT) warn_unreadable(publication, std::error_code(text.error(), std::system_category()).message());
    return row_without_document(columns, publication);
  }
  auto document = pdm::parse_patent_document(*text);
  if (!document) {
    warn_unreadable(publication, document.error().display_with_causes());
    return row_without_document(columns, publication);
  }
  return row_from_document(columns, *document, pdm::collect_column_json(pdm::PATENT_COLUMNS, *document));
}

std::vector<std::string_view> column_of_rows(std::span<const ExportRow> rows, std::size_t column) {
  std::vector<std::string_view> out;
  out.reserve(rows.size());
  // The views point into the strings of `rows`, so the rows must outlive the result unchanged. The
  // index is not checked.
  for (const auto& row : rows) out.push_back(row[column]);
  return out;
}

}  // namespace zentrova::store
