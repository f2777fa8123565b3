#include "store/localdb/columns.h"

namespace zentrova::store {

std::optional<DocumentKind> parse_document_kind(std::string_view text) {
  if (text == "patent") return DocumentKind::Patent;
  if (text == "paper") return DocumentKind::Paper;
  if (text == "standard") return DocumentKind::Standard;
  return std::nullopt;
}

const std::array<std::string_view, 22> kIndexColumnNames = {
    "publication_number", "abstract", "application_date", "application_number", "applicants",
    "assignees", "claims", "cpc", "family", "designated_states", "extension_states",
    "validation_states", "earliest_priority_date", "grant_date", "inventors", "language",
    "legal_events", "citations", "publication_date", "status", "title", "figures",
};

const std::array<std::string_view, 22> kPaperColumnNames = {
    "title", "abstract", "authors", "venue", "publication_date", "publication_year",
    "cited_by_count", "oa_status", "is_oa", "institutions", "countries", "type",
    "language", "license", "fwci", "citation_percentile", "doi", "topics", "keywords",
    "funders", "is_retracted", "referenced_works_count",
};

const std::array<std::string_view, 23> kStandardColumnNames = {
    "designation", "title", "abstract", "organization", "committee", "status", "status_native",
    "publication_date", "spec_version", "edition", "type", "series", "release",
    "is_latest_in_release", "work_item", "language", "effective_date", "withdrawn_date",
    "authors", "page_count", "doi", "has_full_text", "patents",
};

std::string local_column_key(std::string_view database_id, std::int64_t export_version,
                             std::string_view attribute) {
  std::string key = "local/";
  key += database_id;
  key += '/';
  key += std::to_string(export_version);
  key += '/';
  key += attribute;
  return key;
}

}  // namespace zentrova::store
