/*
 * Maps a record kind's word to its enum value, fixes the column lists of the three kinds and
 * builds the cache key of one local column file.
 */
#include "store/localdb/columns.h"

#include "patent_document_model/columns.h"

namespace zentrova::store {

std::optional<DocumentKind> parse_document_kind(std::string_view text) {
  if (text == "patent") return DocumentKind::Patent;
  if (text == "paper") return DocumentKind::Paper;
  if (text == "standard") return DocumentKind::Standard;
  // Any other text, such as "Patent" or an empty string, gives no kind.
  return std::nullopt;
}

const std::array<std::string_view, 22> kIndexColumnNames = {
    "publication_number", "abstract", "application_date", "application_number", "applicants",
    "assignees", "claims", "cpc", "family", "designated_states", "extension_states",
    "validation_states", "earliest_priority_date", "grant_date", "inventors", "language",
    "legal_events", "citations", "publication_date", "status", "title", "figures",
};

// Paper and standard columns come from the patent document model's catalogue.
const std::array<std::string_view, 22> kPaperColumnNames = pdm::column_names(pdm::PAPER_COLUMNS);
// The length is part of the type, so a catalogue change needs the same number here and in the
// header.
const std::array<std::string_view, 23> kStandardColumnNames =
    pdm::column_names(pdm::STANDARD_COLUMNS);

std::string local_column_key(std::string_view database_id, std::int64_t export_version,
                             std::string_view attribute) {
  // Database "d1", version 3 and attribute "title" give "local/d1/3/title"; the parts are joined
  // unescaped.
  std::string key = "local/";
  key += database_id;
  key += '/';
  key += std::to_string(export_version);
  key += '/';
  key += attribute;
  return key;
}

}  // namespace zentrova::store
