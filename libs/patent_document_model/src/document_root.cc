/*
 * Parses JSON text into a PatentDocument, handing read_document the message for trailing text.
 */
#include "patent_document_model/document_root.h"

namespace pdm {

std::expected<PatentDocument, DocumentReadError> parse_patent_document(std::string_view text) {
  return read_document<PatentDocument>(text, kTrailingAfterDocument);
}

}  // namespace pdm
