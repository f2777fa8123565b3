#pragma once
// The database archive: one ZIP file carrying one local database's own rows
// (one NDJSON file per table), its media bytes under files/, a manifest and a
// short README for people. Titles, claims and dates of patents, papers and
// standards are not in it; they are fetched again after import.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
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

// How many entries and uncompressed bytes an archive may hold, as its central
// directory declares them. The export refuses a database beyond them and the
// import an archive beyond them: one set of limits, so that every archive the
// export writes imports back.
inline constexpr ZipLimits kArchiveLimits{1'000'000, 4ull << 30};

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

// The longest line an NDJSON entry may hold. A row is parsed whole, and a
// JSON value takes several times its text: a longer line is refused before
// it is parsed, so that one row never asks for more than a few hundred MiB.
// The export refuses a row beyond it too, so that what it writes imports back.
inline constexpr std::size_t kArchiveMaxRowBytes = 16u << 20;

// "a row is larger than 16 MiB"
std::string row_too_large_message();

// The rows of one NDJSON entry: every line that is JSON, in file order.
// Lines end at a line feed (a carriage return before it is dropped, a last
// line without one counts); empty lines and lines that are not JSON are left
// out; text that is not UTF-8 is read with U+FFFD in place of bad bytes. The
// entry is decoded as the rows are walked, line by line: only one line and
// one row are held at a time, and the repair applies to the line alone. A
// line longer than kArchiveMaxRowBytes fails the walk.
class NdjsonRows {
 public:
  NdjsonRows() = default;
  explicit NdjsonRows(ZipEntry entry) : entry_(std::move(entry)) {}

  // fn(row) for each row until fn fails (its error is returned) or answers
  // false (the walk stops there).
  StoreResult<void> scan(const ZipReader& zip, const std::function<StoreResult<bool>(const Json&)>& fn) const;
  // fn(row) for each row until fn fails.
  template <class F>
  StoreResult<void> for_each(const ZipReader& zip, F&& fn) const {
    return scan(zip, [&](const Json& row) -> StoreResult<bool> {
      if (auto r = fn(row); !r) return std::unexpected(r.error());
      return true;
    });
  }
  // The first row, if any.
  StoreResult<std::optional<Json>> first(const ZipReader& zip) const;

 private:
  std::optional<ZipEntry> entry_;
};

// What the reader keeps of an archive. The manifest is checked while
// reading and not kept.
struct DatabaseArchive {
  std::string id;
  std::string name;
  // Entry name without ".ndjson" (the whole path before it) to its rows,
  // decoded only while that table is imported.
  std::map<std::string, NdjsonRows, std::less<>> tables;
  // Full entry name under files/ to its entry, decoded only when a media row
  // names it; an entry no row names is never inflated.
  std::map<std::string, ZipEntry, std::less<>> files;
  // Over the archive's bytes, which must outlive this value.
  ZipReader zip;
};

// {"kind":"io","message":"not a Zentrova database file"}
StoreError not_a_database_file();

}  // namespace zentrova::store
