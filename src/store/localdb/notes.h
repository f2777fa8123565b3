#pragma once
// Notes: rich-text documents kept as snapshots plus runs of editor steps.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/localdb/sqlite.h"

namespace zentrova::store {

// The document of an empty note, byte for byte as stored.
inline constexpr std::string_view kEmptyNoteDocument =
    R"({"type":"doc","content":[{"type":"paragraph"}]})";

// Longest summary of a cell note, in Unicode scalar values.
inline constexpr std::size_t kNoteSummaryLength = 280;

// A plain text turned into a note: blank lines (only spaces and tabs) separate
// paragraphs, single line feeds become hard breaks, every paragraph gets a
// fresh random id.
Json text_to_note_document(std::string_view text);

// Plain text of a note: text nodes in document order, a line feed after each
// block (heading, paragraph, code block, block quote, list item, table row).
void append_note_text(const Json& node, std::string& out);

// What a cell shows of its note: the plain text with runs of line feeds
// collapsed, trimmed, cut to kNoteSummaryLength characters.
std::string note_summary(const Json& document);

// Step lists travel as arrays of strings; anything else would break every
// later read of the note, so it is refused before it is stored.
inline constexpr std::string_view kStepsNotStringsText = "steps must be an array of strings";
StoreResult<void> check_steps_array(const Json& steps);

// An integer argument of the note mutations: a JSON integer within the
// signed 64-bit range, else the default.
std::int64_t int_arg_or(const Json& args, std::string_view key, std::int64_t fallback);

// One stored delta row as read from the table.
struct DeltaRow {
  std::int64_t version = 0;
  std::string client_id;  // JSON text
  std::string steps;      // JSON text of an array of strings
};

struct StepsSince {
  std::vector<std::string> steps;
  Json client_ids = Json::array();  // one per step
};

// The steps after version `since` from rows in ascending version order.
StoreResult<StepsSince> steps_since(const std::vector<DeltaRow>& rows, std::int64_t since);

// Version arithmetic over the snapshots and deltas tables. A note with no
// rows is at version 0, which stands for the empty note document.
StoreResult<std::int64_t> latest_note_version(Connection& conn, std::string_view key);
struct NoteVersionBounds {
  std::optional<std::int64_t> snapshot;  // highest snapshot version
  std::optional<std::int64_t> head;      // highest delta end version
};
StoreResult<NoteVersionBounds> note_version_bounds(Connection& conn, std::string_view key);
StoreResult<std::optional<std::string>> snapshot_content_at(Connection& conn, std::string_view key,
                                                            std::int64_t version);
StoreResult<StepsSince> read_steps_since(Connection& conn, std::string_view key, std::int64_t since);
// Removes a note page with all its versions.
StoreResult<void> purge_note_page(Connection& conn, std::string_view key);

// notes:insert: the key of the cell note of (record, attribute).
StoreResult<Json> notes_insert(Connection& conn, std::string_view database, std::string_view org,
                               const Json& args);
// The snapshot submission (notes:submitSnapshot and its aliases): null, or
// {"values": true} when a cell note's summary changed.
StoreResult<Json> submit_note_snapshot(Connection& conn, const Json& args);

struct SubmitStepsOutcome {
  Json result;
  // The client must rebase: nothing was written, and the caller ends the
  // mutation without recording it.
  bool needs_rebase = false;
};
StoreResult<SubmitStepsOutcome> submit_note_steps(Connection& conn, const Json& args);

// snapshots:remove: drops every version of a note, keeps its page or cell.
StoreResult<Json> snapshots_remove(Connection& conn, const Json& args);

}  // namespace zentrova::store
