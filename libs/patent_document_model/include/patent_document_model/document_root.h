#pragma once
// The root record of a patent document and the entry that reads one whole
// document from its JSON text.

#include <expected>
#include <string_view>

#include "patent_document_model/document.h"
#include "patent_document_model/document_root_records.h"

namespace pdm {

using PatentDocument = document_root::PatentDocument;

// The whole text is one document in object or positional form, then only
// white space. Gives the complete record or the first error, never a part.
std::expected<PatentDocument, DocumentReadError> parse_patent_document(std::string_view text);

}  // namespace pdm
