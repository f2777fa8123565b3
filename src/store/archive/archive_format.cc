/*
 * Builds the texts and names that go into a database archive and reads its NDJSON tables back row
 * by row. The writing half is plain string work: the README, the manifest and one entry name per
 * attachment, where the caller's set of used names carries state from one call to the next. The
 * reading half is a streaming walk: scan takes decoded chunks from the ZIP reader, cuts them into
 * lines, repairs and parses each line and hands the row to a callback, and first is that same walk
 * stopped after one row.
 */
#include "store/archive/archive_format.h"

#include <nlohmann/json.hpp>

#include "store/text.h"
#include "store/localdb/json.h"

namespace zentrova::store {

namespace {

// The test pins the byte size, the line count and several whole lines of this text, so an edit
// here needs its numbers changed too.
constexpr std::string_view kReadme = R"(# Zentrova database export

This archive is one database exported from Zentrova.

## Layout

- `manifest.json` gives the format, schema version, export time, database name and entry counts.
- Each `.ndjson` file holds one record per line, one file per record type.
- `media.ndjson` has one line per attachment: its name, mime type and path under `files/`.
- `files/` holds the attachment bytes under their original names.
- `events.ndjson` is the activity log: one line per recorded change to this database.

## Record model

Almost all per-record data lives in `values.ndjson`, where one line is a
`(record, attribute, value)` triple:

- For a product's own fields, `record` is the product id and `attribute` is either a
  built-in field name such as `websites` or `features`, or an id from `attributes.ndjson`.
- For a mapping (a claim chart), there is one line per charted claim. `record` is the
  publication number of the charted patent, `attribute` is the target id (a product id,
  or the publication number of a reference patent; a combination of reference patents
  joins their publication numbers, sorted, with `+`), and `value` is
  `{ kind, claim, dependsOn, matched, total, references, score }`. `kind` names what the
  target id is (`product` or `patent`), `claim` is the claim number, and `dependsOn`,
  present only on a dependent claim, lists the claims it depends on. The other four
  appear once the claim is charted: how many of its elements were found in the target,
  how many elements were assessed, the claim numbers named by each element that refers
  to other claims, and the claim's match score, which for a dependent claim counts its
  own elements alone and for an independent claim also the claims it refers to.
  The chart itself is a document in `snapshots.ndjson` keyed by the line's `_id`.
- For a note, `value.note` points at a row in `snapshots.ndjson`, which holds the body.

`patents.ndjson` lists publication numbers only. Patent titles, claims and dates are not
part of this archive; Zentrova refetches them from the public patent corpus on import.
)";

// Opens with a line feed on purpose: the README already ends in one, so the two together leave the
// blank line that separates Markdown paragraphs.
constexpr std::string_view kReadmeRecordsParagraph = R"(
`papers.ndjson` lists paper ids and `standards.ndjson` lists standard ids such as
`ietf:RFC 9114`, each with its position and the time it was added. Their titles,
abstracts and dates are not part of this archive; Zentrova refetches them from the paper
and standard corpora on import.
)";

// Length of a Unicode White_Space character encoded at the start (or, with
// `at_end`, the end) of `s`; 0 when there is none.
std::size_t white_space_at(std::string_view s, bool at_end) {
  // Spelled as UTF-8 sequences of one to three bytes, so the caller must cut off the returned
  // length and not one byte: 2 for U+00A0, 3 for U+3000.
  static constexpr std::string_view kSpaces[] = {
      "\t", "\n", "\v", "\f", "\r", " ", "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002",
      "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029",
      "\u202F", "\u205F", "\u3000"};
  for (std::string_view sp : kSpaces)
    if (at_end ? s.ends_with(sp) : s.starts_with(sp)) return sp.size();
  return 0;
}

// Swaps single ASCII bytes, which never occur inside a multi-byte UTF-8 character, so other
// characters stay whole and the length is unchanged.
std::string replace_separators(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '/' || c == '\\') c = '_';
  return out;
}

}  // namespace

std::string archive_readme(bool with_papers_or_standards) {
  std::string text(kReadme);
  if (with_papers_or_standards) text += kReadmeRecordsParagraph;
  return text;
}

StoreResult<std::string> ArchiveManifest::text() const {
  // nlohmann::json keeps members in a std::map, so every object comes out
  // sorted by key in byte order.
  nlohmann::json counts = nlohmann::json::object();
  // Starting from an explicit object matters when there are no entries: a default json value would
  // print as null instead of {}.
  for (const auto& [name, count] : entries) counts[name] = count;
  nlohmann::json manifest = {
      {"database", {{"id", database_id}, {"name", database_name}}},
      {"entries", counts},
      {"exportedAt", exported_at},
      {"format", kArchiveFormat},
      {"schemaVersion", kArchiveSchemaVersion},
  };
  try {
    return manifest.dump(2) + "\n";
  } catch (const nlohmann::json::exception& e) {
    // dump throws when a string is not valid UTF-8, which a database name or id could cause; the
    // exception becomes an ordinary error result here.
    return io_error(e.what());
  }
}

std::string archive_database_name(const Json& first_row) {
  const Json* name = json_member(first_row, "name");
  // Only a missing or non-text name gets the fallback; an empty text is kept as it is.
  return name && name->is_string() ? name->get<std::string>() : std::string(kUntitledDatabase);
}

std::string_view extension_for_mime(std::string_view mime) {
  if (mime == "image/png") return ".png";
  if (mime == "image/gif") return ".gif";
  if (mime == "image/jpeg") return ".jpg";
  if (mime == "image/webp") return ".webp";
  if (mime == "application/pdf") return ".pdf";
  if (mime == "application/json") return ".json";
  return {};
}

std::string media_entry_name(std::string_view name, std::string_view key, std::string_view mime,
                             std::set<std::string>& used) {
  // Separators go first, so that what was a path becomes one flat name before the ends are
  // trimmed: "../x/y.pdf" turns into ".._x_y.pdf" and then, without its leading dots, into
  // "_x_y.pdf".
  std::string base = replace_separators(name.empty() ? key : name);
  std::string_view s = base;
  while (s.starts_with('.')) s.remove_prefix(1);
  while (std::size_t n = white_space_at(s, false)) s.remove_prefix(n);
  while (std::size_t n = white_space_at(s, true)) s.remove_suffix(n);

  std::string stem, extension;
  std::size_t dot = s.rfind('.');
  // The last dot splits the name, so "report.final.PDF" has the stem "report.final" and keeps its
  // own extension whatever the mime type says. The mime type decides only for a name without a
  // usable dot, as with "notes".
  if (dot != std::string_view::npos && dot != 0) {
    stem = s.substr(0, dot);
    extension = s.substr(dot);
  } else {
    stem = s;
    extension = extension_for_mime(mime);
  }
  // The key stands in for an empty stem; its separators are replaced too, so
  // that the entry stays one name under files/.
  if (stem.empty()) stem = replace_separators(key);

  std::string candidate = stem + extension;
  // Numbering starts at 2 because the plain name counts as the first. The loop tests each numbered
  // name as well, so a later row really called "photo-2.png" becomes "photo-2-2.png" once that
  // name is taken.
  for (int k = 2; used.contains(candidate); ++k) candidate = stem + "-" + std::to_string(k) + extension;
  used.insert(candidate);
  return std::string(kArchiveFilesPrefix) + candidate;
}

std::string row_too_large_message() {
  return "a row is larger than " + std::to_string(kArchiveMaxRowBytes >> 20) + " MiB";
}

StoreResult<void> NdjsonRows::scan(const ZipReader& zip, const std::function<StoreResult<bool>(const Json&)>& fn) const {
  // A default-built value stands for a table the archive does not have: it walks no rows and
  // succeeds.
  if (!entry_) return {};
  // Why the walk stopped early: fn's error, or none when it answered false.
  std::optional<StoreError> failed;
  bool stopped = false;
  // A line still open at the end of a chunk; a line wholly inside a chunk is
  // read where it lies.
  std::string pending;
  // Answers whether the walk goes on. On false, either failed or stopped has been set, which is
  // how the code after the decoding tells an error from an early end.
  auto line = [&](std::string_view text) -> bool {
    if (text.ends_with('\r')) text.remove_suffix(1);
    if (text.empty()) return true;
    std::optional<std::string> repaired;
    // The view is pointed at the repaired copy, so that copy is declared outside this statement
    // and lives until fn has returned.
    if (!is_valid_utf8(text)) text = *(repaired = lossy_utf8(text));
    auto value = parse_json(text);
    if (!value) return true;
    auto r = fn(*value);
    if (!r) failed = std::move(r.error());
    else if (!*r) stopped = true;
    return r && *r;
  };
  // The decoder can be halted only by returning an error. This text is a placeholder that is never
  // reported, since failed and stopped are looked at before the decoder's result.
  constexpr std::string_view kStop = "\x01stop";
  auto decoded = zip.read_into(*entry_, [&](std::span<const std::uint8_t> chunk) -> std::expected<void, std::string> {
    std::string_view rest(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    while (!rest.empty()) {
      std::size_t end = rest.find('\n');
      std::string_view piece = rest.substr(0, end);
      // Checked before anything is appended, so pending never grows past the limit even when a
      // line spans many chunks. A line of exactly 16,777,216 bytes still passes.
      if (pending.size() + piece.size() > kArchiveMaxRowBytes) return std::unexpected(row_too_large_message());
      if (end == std::string_view::npos) {
        pending.append(piece);
        return {};
      }
      rest.remove_prefix(end + 1);
      bool go_on;
      // A line that lies within one chunk is parsed without a copy. Otherwise its tail is joined
      // to pending, which is cleared only after line has finished with the view into it.
      if (pending.empty()) {
        go_on = line(piece);
      } else {
        pending.append(piece);
        go_on = line(pending);
        pending.clear();
      }
      if (!go_on) return std::unexpected(std::string(kStop));
    }
    return {};
  });
  // The order matters: an early stop also leaves an error in decoded, so fn's own error and a
  // wanted stop must be dealt with before it. Rows may already have reached fn when decoding
  // fails, so a caller that writes them needs a transaction.
  if (failed) return std::unexpected(std::move(*failed));
  if (stopped) return {};
  if (!decoded)
    return std::unexpected(decoded.error().kind == ZipError::Kind::Malformed ? not_a_database_file()
                                                                              : StoreError::io(decoded.error().message));
  // The last line may lack a line feed and is still waiting here. A false answer without failed
  // only means that fn wanted no more rows.
  if (!pending.empty() && !line(pending) && failed) return std::unexpected(std::move(*failed));
  return {};
}

StoreResult<std::optional<Json>> NdjsonRows::first(const ZipReader& zip) const {
  std::optional<Json> found;
  auto r = scan(zip, [&](const Json& row) -> StoreResult<bool> {
    // Copied because the row lives only for the duration of the call; answering false then ends
    // the decoding early.
    found = row;
    return false;
  });
  if (!r) return std::unexpected(r.error());
  return found;
}

StoreError not_a_database_file() { return StoreError::io("not a Zentrova database file"); }

}  // namespace zentrova::store
