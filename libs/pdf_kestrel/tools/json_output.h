#pragma once
// pdfk's result on standard output: JSON in the layout nlohmann's pretty printer gives with an
// indent of two, UTF-8 kept as it is and invalid bytes replaced by U+FFFD, written without
// building the JSON value first.

#include <ostream>
#include <string_view>

#include "pdf_kestrel/lib.h"

namespace pdfk {

// `text` as a quoted JSON string. Valid UTF-8, the usual case, is scanned a run at a time and
// only quotes, backslashes and control characters are escaped; anything else goes through
// nlohmann's serializer, so that invalid bytes are replaced exactly as it replaces them.
void write_json_string(std::ostream& out, std::string_view text);

// The document result, followed by a line end.
void write_document_json(std::ostream& out, const pdf_kestrel::DocumentMarkdown& result);

}  // namespace pdfk
