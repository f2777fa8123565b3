#pragma once
// The database archive: one ZIP file carrying one local database's own rows
// (one NDJSON file per table), its media bytes under files/, a manifest and a
// short README for people. Titles, claims and dates of patents, papers and
// standards are not in it; they are fetched again after import.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "store/archive/zip_reader.h"
#include "store/error.h"

namespace zentrova::store {

inline constexpr std::string_view kArchiveFormat = "zentrova-db";
inline constexpr std::string_view kArchiveSchemaVersion = "2";
inline constexpr std::string_view kUntitledDatabase = "Untitled database";
inline constexpr std::string_view kArchiveFilesPrefix = "files/";

// The fixed README; the paragraph on papers and standards only when the
// archive holds either.
std::string archive_readme(bool with_papers_or_standards);

// The manifest's text: two-space indentation, members sorted by key at
// every depth, a closing line feed.
struct ArchiveManifest {
  std::string database_id;
  std::string database_name;
  // NDJSON entry name ("pages.ndjson", "media.ndjson") or "files" to count.
  std::map<std::string, std::int64_t> entries;
  std::int64_t exported_at = 0;
  StoreResult<std::string> text() const;
};

// The id and name the manifest and the importer take from the first
// databases row: its `_id` text (else empty) and `name` text (else
// "Untitled database").
std::string archive_database_name(const Json& first_row);

// ".png", ".gif", ".jpg", ".webp", ".pdf", ".json" for the six known types
// (compared whole and case-sensitively), else the empty text.
std::string_view extension_for_mime(std::string_view mime);

// The entry of one attachment, "files/" and a name made from the row's name
// (or key), with "-2", "-3", ... before the extension for names already in
// `used`, to which it is added.
std::string media_entry_name(std::string_view name, std::string_view key, std::string_view mime,
                             std::set<std::string>& used);

// What the reader keeps of an archive. The manifest is checked while
// reading and not kept.
struct DatabaseArchive {
  std::string id;
  std::string name;
  // Entry name without ".ndjson" (the whole path before it) to its rows.
  std::map<std::string, Json> tables;
  // Full entry name under files/ to its bytes, which may point into the
  // archive's bytes: those must outlive this value.
  std::map<std::string, EntryBytes, std::less<>> files;
};

// {"kind":"io","message":"not a Zentrova database file"}
StoreError not_a_database_file();

}  // namespace zentrova::store
