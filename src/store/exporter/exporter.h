#pragma once
// The rows of a local database's patent column files, made from the stored
// patent documents: one JSON text per requested column for each
// publication. A publication whose document is missing or unreadable still
// has its row, so that every column file keeps one line per publication.
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "patent_document_model/document_root.h"

namespace zentrova::store {

using ExportRow = std::vector<std::string>;
using ColumnTexts = std::vector<std::pair<std::string_view, std::string>>;

// "publication_number" gives the document's own number as a JSON string
// (it need not be the one the file is stored under); any other column the
// text of its pair in `texts`, null without one.
ExportRow row_from_document(std::span<const std::string_view> columns, const pdm::PatentDocument& document,
                            const ColumnTexts& texts);
// "publication_number" gives the publication as a JSON string, every other column null.
ExportRow row_without_document(std::span<const std::string_view> columns, std::string_view publication);

// The row of <folder>/<publication>.json. A missing file is not logged; one
// that cannot be read or does not parse is logged as a warning.
ExportRow export_patent_row(const std::filesystem::path& folder, std::span<const std::string_view> columns,
                            std::string_view publication);

// "[local] patent unreadable publication=P error=E" as a warning of the
// target, control characters escaped so that neither text can forge a line.
void warn_patent_unreadable(std::string_view target, std::string_view publication, std::string_view error);

// The text of one column from every row, in row order; the index must be
// within the requested columns the rows were made for.
std::vector<std::string_view> column_of_rows(std::span<const ExportRow> rows, std::size_t column);

}  // namespace zentrova::store
