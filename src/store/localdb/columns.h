#pragma once
// What the store needs of the column catalogues of the three record kinds.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zentrova::store {

enum class DocumentKind { Patent = 0, Paper = 1, Standard = 2 };

// Exactly "patent", "paper" or "standard" (case-sensitive).
std::optional<DocumentKind> parse_document_kind(std::string_view text);

// The columns of a local patent column export besides the index, in order.
extern const std::array<std::string_view, 22> kIndexColumnNames;
extern const std::array<std::string_view, 22> kPaperColumnNames;
extern const std::array<std::string_view, 23> kStandardColumnNames;

// "local/{id}/{version}/{attribute}": where the columnar cache keeps a local
// column file.
std::string local_column_key(std::string_view database_id, std::int64_t export_version,
                             std::string_view attribute);

}  // namespace zentrova::store
