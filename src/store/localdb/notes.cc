/*
 * Converts plain text to note documents and back to short summaries, and keeps the version history
 * of each note in two tables. A snapshot row holds the full content at one version; a delta row
 * holds a run of steps that starts at its version and ends at version plus step count. The highest
 * snapshot version or run end is the note's latest version, and new steps are taken only from a
 * client that is at it. Functions here that issue several statements open no transaction, so
 * undoing a partial change is up to the caller.
 */
#include "store/localdb/notes.h"

#include <limits>

#include <fmt/format.h>

#include "base/uuid.h"
#include "store/localdb/json.h"
#include "store/localdb/query.h"
#include "store/localdb/rows.h"
#include "store/localdb/values.h"
#include "store/localdb/values_text.h"

namespace zentrova::store {
namespace {

// An empty line counts as blank too. A carriage return does not, so a line holding only "\r" stays
// inside its paragraph.
bool is_blank(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

// Yields one more piece than there are line feeds, so "" gives one empty piece and "a\n" gives "a"
// and "". The pieces are views into text, which must outlive them.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    auto nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

// Puts a hardBreak before each line but the first, so "x\ny" becomes text, hardBreak, text. An
// empty line adds no text node, only its break.
Json paragraph_of(std::string_view block) {
  Json inline_nodes = Json::array();
  auto lines = split_lines(block);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) inline_nodes.push_back(Json{{"type", "hardBreak"}});
    if (!lines[i].empty()) inline_nodes.push_back(Json{{"type", "text"}, {"text", std::string(lines[i])}});
  }
  return Json{{"type", "paragraph"}, {"attrs", {{"id", base::random_uuid_v4()}}}, {"content", std::move(inline_nodes)}};
}

// Containers such as bulletList are left out because their items already end the line.
bool is_block_type(std::string_view type) {
  return type == "heading" || type == "paragraph" || type == "codeBlock" || type == "blockquote" ||
         type == "listItem" || type == "tableRow";
}

}  // namespace

Json text_to_note_document(std::string_view text) {
  Json paragraphs = Json::array();
  std::string block;
  bool in_block = false;
  // Closes the current block, if one is open. The text is copied into the paragraph's JSON before
  // block is cleared for the next one.
  auto flush = [&] {
    if (!in_block) return;
    auto trimmed = trim_unicode_white_space(block);
    // A block of no-break spaces passes is_blank but is trimmed to nothing here, and then gives no
    // paragraph.
    if (!trimmed.empty()) paragraphs.push_back(paragraph_of(trimmed));
    block.clear();
    in_block = false;
  };
  for (auto line : split_lines(text)) {
    if (is_blank(line)) {
      flush();
      continue;
    }
    // Restores the line feed that split_lines removed, because paragraph_of splits on it again to
    // place the hard breaks.
    if (in_block) block += '\n';
    block += line;
    in_block = true;
  }
  // The last block may end with the text and have no blank line after it to close it.
  flush();
  return Json{{"type", "doc"}, {"content", std::move(paragraphs)}};
}

// Walks the tree depth first. Children are visited even when a node has no usable type, while a
// "text" field counts only on nodes of type "text". The line feed comes after the children, so a
// paragraph inside a listItem yields two in a row, which note_summary collapses.
void append_note_text(const Json& node, std::string& out) {
  if (!node.is_object()) return;
  auto type = node.find("type");
  const bool typed = type != node.end() && type->is_string();
  if (typed && *type == "text") {
    auto t = node.find("text");
    if (t != node.end() && t->is_string()) out += t->get_ref<const std::string&>();
  }
  auto content = node.find("content");
  if (content != node.end() && content->is_array())
    for (const auto& child : *content) append_note_text(child, out);
  if (typed && is_block_type(type->get_ref<const std::string&>())) out += '\n';
}

std::string note_summary(const Json& document) {
  std::string text;
  append_note_text(document, text);
  std::string collapsed;
  collapsed.reserve(text.size());
  // Working byte by byte is fine for UTF-8, since a line feed byte never occurs inside a longer
  // sequence.
  for (char c : text)
    if (c != '\n' || collapsed.empty() || collapsed.back() != '\n') collapsed += c;
  // The cut comes after collapsing and trimming, so leading white space and repeated line feeds do
  // not use up the 280 characters.
  return std::string(first_scalars(trim_unicode_white_space(collapsed), kNoteSummaryLength));
}

StoreResult<void> check_steps_array(const Json& steps) {
  if (!steps.is_array()) return io_error(std::string(kStepsNotStringsText));
  for (const auto& s : steps)
    if (!s.is_string()) return io_error(std::string(kStepsNotStringsText));
  return {};
}

std::int64_t int_arg_or(const Json& args, std::string_view key, std::int64_t fallback) {
  return int_param(args, key).value_or(fallback);
}

// Relies on the rows being in ascending order, since steps are appended as they come. Every row is
// parsed and checked before it may be skipped, so a broken old run fails the read even if the
// caller already has its steps.
StoreResult<StepsSince> steps_since(const std::vector<DeltaRow>& rows, std::int64_t since) {
  StepsSince out;
  for (const auto& row : rows) {
    auto steps = parse_json(row.steps);
    if (!steps) return std::unexpected(steps.error());
    if (auto ok = check_steps_array(*steps); !ok) return std::unexpected(ok.error());
    // The stored version can be any 64-bit value, so the sum here and the difference below are
    // computed in 128 bits to avoid overflow.
    const auto n = static_cast<__int128>(steps->size());
    // A run that ends at or before since has nothing new. With since 6, a run at 5 with two steps
    // ends at 7 and stays; its skip is 1, so only the second step is returned. Staying also means
    // that skip is below the step count.
    if (static_cast<__int128>(row.version) + n <= since) continue;
    // A client id that does not parse as JSON is handed back as plain text and does not fail the
    // read.
    Json client = [&] {
      auto parsed = parse_json(row.client_id);
      return parsed ? std::move(*parsed) : Json(row.client_id);
    }();
    __int128 skip = static_cast<__int128>(since) - row.version;
    if (skip < 0) skip = 0;
    for (auto i = static_cast<std::size_t>(skip); i < steps->size(); ++i) {
      out.steps.push_back((*steps)[i].get<std::string>());
      out.client_ids.push_back(client);
    }
  }
  return out;
}

namespace {

// The presence of the key is what counts, so "deletedAt": null also marks a document as deleted. A
// document that does not exist is not deleted.
bool carries_deleted_at(const std::optional<Json>& doc) {
  return doc && doc->is_object() && doc->contains("deletedAt");
}

}  // namespace

// The outer SELECT gives one row even for an unknown key; each MAX over no rows is NULL and
// becomes an empty optional.
StoreResult<NoteVersionBounds> note_version_bounds(Connection& conn, std::string_view key) {
  auto stmt = conn.cached(
      "SELECT (SELECT MAX(version) FROM snapshots WHERE key = ?1), "
      "(SELECT MAX(version + json_array_length(steps)) FROM deltas WHERE key = ?1)");
  if (!stmt) return std::unexpected(stmt.error());
  Statement& s = **stmt;
  SqlValue args[] = {key};
  if (auto b = s.bind_all(args); !b) return std::unexpected(b.error());
  auto row = s.step();
  if (!row) {
    // The statement is cached and shared with later calls, so it is reset on the error path as
    // well, and on success only after the columns are read.
    s.reset();
    return std::unexpected(row.error());
  }
  NoteVersionBounds bounds{s.opt_int64(0), s.opt_int64(1)};
  s.reset();
  return bounds;
}

StoreResult<std::int64_t> latest_note_version(Connection& conn, std::string_view key) {
  auto bounds = note_version_bounds(conn, key);
  if (!bounds) return std::unexpected(bounds.error());
  // Both bounds matter: after a snapshot has replaced the older runs there may be no delta left,
  // and then the snapshot alone carries the version.
  return std::max(bounds->snapshot.value_or(0), bounds->head.value_or(0));
}

StoreResult<std::optional<std::string>> snapshot_content_at(Connection& conn, std::string_view key,
                                                            std::int64_t version) {
  // Version 0 has no row; it is answered for any key without touching the database.
  if (version == 0) return std::optional<std::string>{std::string(kEmptyNoteDocument)};
  auto stmt = conn.cached("SELECT content FROM snapshots WHERE key = ?1 AND version = ?2");
  if (!stmt) return std::unexpected(stmt.error());
  Statement& s = **stmt;
  SqlValue args[] = {key, version};
  if (auto b = s.bind_all(args); !b) return std::unexpected(b.error());
  auto row = s.step();
  if (!row) {
    s.reset();
    return std::unexpected(row.error());
  }
  std::optional<std::string> content;
  if (*row) {
    auto text = s.strict_text(0);
    if (!text) {
      s.reset();
      return std::unexpected(text.error());
    }
    content = std::move(*text);
  }
  s.reset();
  return content;
}

// The ORDER BY supplies the ascending order that steps_since depends on.
StoreResult<StepsSince> read_steps_since(Connection& conn, std::string_view key, std::int64_t since) {
  std::vector<DeltaRow> rows;
  auto r = for_each_row(conn, "SELECT version, clientId, steps FROM deltas WHERE key = ?1 ORDER BY version", {key},
                    [&](const Statement& s) { rows.push_back({s.int64(0), s.text(1), s.text(2)}); });
  if (!r) return std::unexpected(r.error());
  return steps_since(rows, since);
}

StoreResult<void> purge_note_page(Connection& conn, std::string_view key) {
  for (std::string_view sql : {"DELETE FROM snapshots WHERE key = ?1", "DELETE FROM deltas WHERE key = ?1",
                               "DELETE FROM pages WHERE id = ?1"}) {
    if (auto r = execute_cached(conn, sql, {key}); !r) return std::unexpected(r.error());
  }
  return {};
}

// The order of the checks decides which error is reported. A missing attribute is refused as not
// being a note attribute, while a missing product is accepted; only a product marked as deleted is
// turned away.
StoreResult<Json> notes_insert(Connection& conn, std::string_view database, std::string_view org,
                               const Json& args) {
  auto attribute = string_arg(args, "attribute");
  if (!attribute) return std::unexpected(attribute.error());
  auto record = string_arg(args, "record");
  if (!record) return std::unexpected(record.error());
  auto attribute_doc = read_doc(conn, "attributes", *attribute);
  if (!attribute_doc) return std::unexpected(attribute_doc.error());
  if (carries_deleted_at(*attribute_doc)) return io_error(fmt::format("Attribute {} not found.", *attribute));
  auto product = read_doc(conn, "products", *record);
  if (!product) return std::unexpected(product.error());
  if (carries_deleted_at(*product)) return io_error(fmt::format("Product {} not found.", *record));
  const auto& a = *attribute_doc;
  // The key is tested first because operator[] on a const Json must not be used with an absent
  // key.
  const bool is_note = a && a->is_object() && a->contains("type") && (*a)["type"] == "note";
  if (!is_note) return io_error(fmt::format("attribute {} is not a note attribute", *attribute));
  auto key = ensure_cell_note(conn, database, org, *record, *attribute);
  if (!key) return std::unexpected(key.error());
  return Json(*key);
}

StoreResult<Json> submit_note_snapshot(Connection& conn, const Json& args) {
  auto id = string_arg(args, "id");
  if (!id) return std::unexpected(id.error());
  // Version 1 is where a new cell note keeps its first snapshot, so leaving the version out
  // replaces that one.
  const std::int64_t version = int_arg_or(args, "version", 1);
  auto content = string_arg(args, "content");
  if (!content) return std::unexpected(content.error());
  if (auto r = execute_cached(conn,
                              "INSERT INTO snapshots (key, version, content) VALUES (?1, ?2, ?3) "
                              "ON CONFLICT(key, version) DO UPDATE SET content = excluded.content",
                              {*id, version, *content});
      !r)
    return std::unexpected(r.error());
  // Compares the start of each run, not its end: a snapshot at 8 also drops a run that starts at 7
  // and reaches 10, while a run starting at 8 stays.
  if (auto r = execute_cached(conn, "DELETE FROM deltas WHERE key = ?1 AND version < ?2", {*id, version}); !r)
    return std::unexpected(r.error());
  auto cell = read_doc(conn, "values", *id);
  if (!cell) return std::unexpected(cell.error());
  if (!*cell) return Json(nullptr);
  // Narrows from the cell to its value.note. The summary is refreshed only if that names this very
  // note; otherwise the result is null.
  const Json* note = (*cell)->is_object() ? &**cell : nullptr;
  if (note) {
    auto value = note->find("value");
    note = value != note->end() && value->is_object() && value->contains("note") ? &(*value)["note"] : nullptr;
  }
  if (!note || !note->is_string() || note->get_ref<const std::string&>() != *id) return Json(nullptr);
  // Only cell notes have their content parsed. A parse error here comes after the writes above, so
  // the caller has to roll them back.
  auto document = parse_json(*content);
  if (!document) return std::unexpected(document.error());
  if (auto r = refresh_cell_note_summary(conn, *id, *document); !r) return std::unexpected(r.error());
  return Json{{"values", true}};
}

StoreResult<SubmitStepsOutcome> submit_note_steps(Connection& conn, const Json& args) {
  auto id = string_arg(args, "id");
  if (!id) return std::unexpected(id.error());
  const std::int64_t version = int_arg_or(args, "version", 0);
  auto latest = latest_note_version(conn, *id);
  if (!latest) return std::unexpected(latest.error());
  // A client that is ahead is turned back just like one that is behind, but with empty lists. This
  // check precedes the one on the steps, so an outdated client gets the rebase answer whatever it
  // sent.
  if (version != *latest) {
    auto since = read_steps_since(conn, *id, version);
    if (!since) return std::unexpected(since.error());
    Json result = Json::object();
    result["status"] = "needs-rebase";
    result["steps"] = since->steps;
    result["clientIds"] = std::move(since->client_ids);
    return SubmitStepsOutcome{std::move(result), true};
  }
  // The default applies only if "steps" is absent; an explicit null is kept and refused by the
  // check below.
  const Json empty = Json::array();
  const Json* steps = &empty;
  Json client_id = nullptr;
  if (args.is_object()) {
    if (auto it = args.find("steps"); it != args.end()) steps = &*it;
    if (auto it = args.find("clientId"); it != args.end()) client_id = *it;
  }
  if (auto ok = check_steps_array(*steps); !ok) return std::unexpected(ok.error());
  auto steps_text = canonical_json_text(*steps);
  if (!steps_text) return std::unexpected(steps_text.error());
  auto client_text = canonical_json_text(client_id);
  if (!client_text) return std::unexpected(client_text.error());
  // An empty run does not advance the version, so a second submission at the same version meets
  // the same key and fails as an SQLite error.
  if (auto r = execute_cached(conn, "INSERT INTO deltas (key, version, clientId, steps) VALUES (?1, ?2, ?3, ?4)",
                              {*id, *latest, std::string_view(*client_text), std::string_view(*steps_text)});
      !r)
    return std::unexpected(r.error());
  return SubmitStepsOutcome{Json{{"status", "synced"}}, false};
}

StoreResult<Json> snapshots_remove(Connection& conn, const Json& args) {
  auto id = string_arg(args, "id");
  if (!id) return std::unexpected(id.error());
  // With both tables cleared the note reads as version 0 again. An id without rows is no error.
  for (std::string_view sql : {"DELETE FROM snapshots WHERE key = ?1", "DELETE FROM deltas WHERE key = ?1"}) {
    if (auto r = execute_cached(conn, sql, {*id}); !r) return std::unexpected(r.error());
  }
  return Json(nullptr);
}

}  // namespace zentrova::store
