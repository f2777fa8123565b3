/*
 * Applies batches of conditional writes to a local document store and later drops or purges the
 * operation records that describe them. A batch goes through two passes: each write's expectation
 * is compared with the stored state first, and the writes run in list order once all of them have
 * passed, so a conflict leaves the store untouched. Retiring reduces an operation to what its
 * trash still needs, or deletes it. Finalizing permanently removes the rows an operation trashed,
 * matching them by the deletedAt stamp shared between the operation and its rows. Outcomes go back
 * through the mutation context: a result, queued activities, a flag that turns activity off, and
 * work to run after commit.
 */
#include "store/localdb/operations.h"

#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/log.h"
#include "store/localdb/attributes.h"
#include "store/localdb/ids.h"
#include "store/localdb/json.h"
#include "store/localdb/notes.h"
#include "store/localdb/oplog.h"
#include "store/localdb/query.h"
#include "store/localdb/rows.h"
#include "store/localdb/values.h"
#include "store/state/open.h"

namespace zentrova::store {
namespace {

const Json* member(const Json& w, std::string_view key) { return json_member(w, key); }

std::string kind_of(const Json& write) { return json_string_or_empty(write, "kind"); }

// Gate for the table names that a "fields" write hands to read_doc and write_doc. check_write
// turns any other name into an error, not a conflict, so write_fields can use the name without
// testing it again.
bool is_fields_table(std::string_view t) {
  for (std::string_view n : {"pages", "charts", "values", "products", "databases", "attributes"})
    if (t == n) return true;
  return false;
}

// The SQL names of the tables a stamp write may touch; none for any other
// name, so no caller text reaches SQL.
struct StampTable {
  std::string_view sql;
  std::string_view key_column;  // empty: a document table keyed by id
};
// Trash marks live in two places: patents, papers and standards have a deletedAt column and a
// named key column, while the document tables keep deletedAt inside their JSON. An empty
// key_column tells callers which form of SQL to build.
std::optional<StampTable> stamp_table(std::string_view t) {
  if (t == "patents") return StampTable{"patents", "pub"};
  if (t == "papers") return StampTable{"papers", "id"};
  if (t == "standards") return StampTable{"standards", "id"};
  for (std::string_view n : {"pages", "charts", "products", "attributes"})
    if (t == n) return StampTable{doc_table_name(n), {}};
  // VALUES is an SQL keyword, so the table name has to carry its quotes wherever it is formatted
  // into a statement.
  if (t == "values") return StampTable{"\"values\"", {}};
  return std::nullopt;
}

// Elements that are not strings are skipped and a missing or non-array "ids" gives an empty list.
// A stamp write with no ids therefore passes its check and changes nothing. Duplicates are kept,
// which is harmless because setting or clearing the same stamp twice gives the same row.
std::vector<std::string> string_ids(const Json& write) {
  std::vector<std::string> ids;
  if (const Json* list = member(write, "ids"); list && list->is_array())
    for (const auto& id : *list)
      if (id.is_string()) ids.push_back(id.get<std::string>());
  return ids;
}

// A row's trash state: none = missing, 0-length optional inside = live.
struct TrashState {
  bool exists = false;
  // Set only when the stored deletedAt is an integer; a deletedAt of any other type reads as no
  // stamp.
  std::optional<std::int64_t> stamp;
};

StoreResult<TrashState> trash_state(Connection& conn, const StampTable& table, std::string_view id) {
  // The first column tests the type and the second carries the value. For a row without deletedAt
  // the JSON form compares NULL with 'integer', which is not 1, so the row exists but has no
  // stamp.
  std::string sql = table.key_column.empty()
                        ? fmt::format("SELECT json_type(doc, '$.deletedAt') = 'integer', doc ->> '$.deletedAt' "
                                      "FROM {} WHERE id = ?1",
                                      table.sql)
                        : fmt::format("SELECT typeof(deletedAt) = 'integer', deletedAt FROM {} WHERE {} = ?1",
                                      table.sql, table.key_column);
  TrashState state;
  auto r = for_each_row(conn, sql, {id}, [&](Statement& s) {
    state.exists = true;
    if (s.int64(0) == 1) state.stamp = s.int64(1);
  });
  if (!r) return std::unexpected(r.error());
  return state;
}

// Three outcomes must be told apart: an error for a failed query or a document that does not
// parse, an empty optional for no such row, and the parsed document.
StoreResult<std::optional<Json>> read_operation(Connection& conn, std::string_view id) {
  std::optional<std::string> text;
  auto r = for_each_row(conn, "SELECT doc FROM operations WHERE id = ?1", {id}, [&](Statement& s) { text = s.text(0); });
  if (!r) return std::unexpected(r.error());
  if (!text) return std::optional<Json>{};
  auto doc = parse_json(*text);
  if (!doc) return std::unexpected(doc.error());
  return std::optional<Json>{std::move(*doc)};
}

// Compares parsed JSON when both sides parse, so {"a":1} and { "a": 1 } count as the same content.
// If either side fails to parse, the two texts must match byte for byte.
bool same_note_content(const std::string& a, const std::string& b) {
  auto ja = parse_json(a);
  auto jb = parse_json(b);
  if (ja && jb) return json_equivalent(&*ja, &*jb);
  return a == b;
}

// A missing version number gives missing content instead of an error, which check_write then
// reports as a conflict.
StoreResult<std::optional<std::string>> content_at(Connection& conn, std::string_view key,
                                                   std::optional<std::int64_t> version) {
  if (!version) return std::optional<std::string>{};
  return snapshot_content_at(conn, key, *version);
}

struct NoteHead {
  std::int64_t snapshot = 0;
  std::int64_t head = 0;
};
// Absent bounds become 0, so callers can compare and add without testing for notes that have no
// snapshot or no deltas yet.
StoreResult<NoteHead> note_head(Connection& conn, std::string_view key) {
  auto b = note_version_bounds(conn, key);
  if (!b) return std::unexpected(b.error());
  return NoteHead{b->snapshot.value_or(0), b->head.value_or(0)};
}

// Pass 1 of one write: true when it passes. Contents of passing "doc" writes
// are remembered for pass 2.
StoreResult<bool> check_write(Connection& conn, const Json& w, std::string_view kind,
                              std::map<std::string, std::string>& doc_contents) {
  if (kind == "doc") {
    auto key = string_arg(w, "key");
    if (!key) return std::unexpected(key.error());
    auto head = note_head(conn, *key);
    if (!head) return std::unexpected(head.error());
    auto current = content_at(conn, *key, head->snapshot);
    auto expected = content_at(conn, *key, int_param(w, "expect"));
    auto target = content_at(conn, *key, int_param(w, "write"));
    // Lookup errors are returned before any content is judged, so a failed read is not mistaken
    // for a conflict.
    for (auto* c : {&current, &expected, &target})
      if (!*c) return std::unexpected(c->error());
    // All three contents must exist, and no delta may be newer than the latest snapshot, since the
    // comparison below sees snapshot content alone. With snapshot 4 and head 6, versions 5 and 6
    // would be missed, so the write is refused.
    if (!*current || !*expected || !*target || head->head > head->snapshot) return false;
    // The expectation is about content, not version number: a note that has moved from version 3
    // to 7 still passes if version 7 holds the same content as the expected one.
    if (!same_note_content(**current, **expected)) return false;
    doc_contents[std::string(*key)] = **target;
    return true;
  }
  if (kind == "cell") {
    auto record = string_arg(w, "record");
    if (!record) return std::unexpected(record.error());
    auto attribute = string_arg(w, "attribute");
    if (!attribute) return std::unexpected(attribute.error());
    auto doc = plain_cell_doc(conn, *record, *attribute);
    if (!doc) return std::unexpected(doc.error());
    // With false as the last argument, a write that gives no "expect" demands that the cell has no
    // plain value yet.
    if (!expectation_met(member(w, "expect"), *doc, false)) return false;
    // Asked only when a row is to be stored: a plain value may not be written over a cell that
    // holds a note. A removal skips this test.
    if (const Json* row = member(w, "row"); row && row->is_object()) {
      auto note = cell_holds_note(conn, *record, *attribute);
      if (!note) return std::unexpected(note.error());
      if (*note) return false;
    }
    return true;
  }
  if (kind == "fields") {
    std::string table = json_string_or_empty(w, "table");
    if (!is_fields_table(table)) return io_error("unknown fields table: " + table);
    auto id = string_arg(w, "id");
    if (!id) return std::unexpected(id.error());
    auto doc = read_doc(conn, table, *id);
    if (!doc) return std::unexpected(doc.error());
    // True here means that a write without "expect" still needs the row to exist, because
    // write_fields patches a stored document and does not create one.
    return expectation_met(member(w, "expect"), *doc, true);
  }
  if (kind == "stamp" || kind == "unstamp") {
    std::string name = json_string_or_empty(w, "table");
    auto table = stamp_table(name);
    if (!table) return io_error("unknown stamp table: " + name);
    auto stamp = int_param(w, "deletedAt");
    // A missing deletedAt is a conflict, not an error. It also guarantees that write_stamps has a
    // real stamp to write.
    if (!stamp) return false;
    for (const auto& id : string_ids(w)) {
      auto state = trash_state(conn, *table, id);
      if (!state) return std::unexpected(state.error());
      if (!state->exists) return false;
      // Stamping needs a live row, so an earlier trash stamp is not overwritten. Unstamping needs
      // exactly the given stamp: a row trashed at 2000 is not restored by a write that names 1000,
      // and a live row fails too.
      if (kind == "stamp" ? state->stamp.has_value() : state->stamp != stamp) return false;
    }
    return true;
  }
  if (kind == "operation") {
    auto id = string_arg(w, "id");
    if (!id) return std::unexpected(id.error());
    auto doc = read_operation(conn, *id);
    if (!doc) return std::unexpected(doc.error());
    return expectation_met(member(w, "expect"), *doc, false);
  }
  // Unknown kinds stop the batch here, so the second pass does not need a branch for them.
  return io_error("unknown apply write: " + std::string(kind));
}

// Fallback text for a write without its own "reason" string; a "fields" write on table pages with
// id p1 gives "pages p1 changed".
std::string default_reason(const Json& w, std::string_view kind) {
  if (kind == "doc") return json_string_or_empty(w, "key") + " changed";
  if (kind == "cell") return "This cell has changed since then.";
  if (kind == "fields")
    return json_string_or_empty(w, "table") + " " + json_string_or_empty(w, "id") + " changed";
  return std::string(kind) + " changed";
}

StoreResult<void> write_note(Connection& conn, std::string_view key, const std::string& content) {
  auto head = note_head(conn, key);
  if (!head) return std::unexpected(head.error());
  // The new version goes above both the latest snapshot and the latest delta, so it becomes the
  // newest state of the note. Snapshot 4 with head 4 gives version 5, and the deltas below 5 are
  // then dropped because the full content replaces them.
  const std::int64_t version = std::max(head->snapshot, head->head) + 1;
  if (auto r = execute_cached(conn, "INSERT INTO snapshots (key, version, content) VALUES (?1, ?2, ?3)",
                              {key, version, std::string_view(content)});
      !r)
    return std::unexpected(r.error());
  if (auto r = execute_cached(conn, "DELETE FROM deltas WHERE key = ?1 AND version < ?2", {key, version}); !r)
    return std::unexpected(r.error());
  // A note may belong to a cell, in which case the values row has the note's key as its id and
  // repeats it in value.note. Only then is the cell's summary refreshed, and only then must the
  // content parse as JSON; other notes are finished at this point.
  auto value = read_doc(conn, "values", key);
  if (!value) return std::unexpected(value.error());
  if (!*value) return {};
  const Json* v = json_member(**value, "value");
  const Json* note = v ? json_member(*v, "note") : nullptr;
  if (!note || *note != key) return {};
  auto parsed = parse_json(content);
  if (!parsed) return std::unexpected(parsed.error());
  return refresh_cell_note_summary(conn, key, *parsed);
}

// Stores or clears the plain value of one cell. The row in the write supplies the content, while
// identity, ownership and update time come from the stored cell and the mutation context.
StoreResult<void> write_cell(MutationContext& ctx, const Json& w) {
  Connection& conn = ctx.db.conn;
  const std::string record = json_string_or_empty(w, "record");
  const std::string attribute = json_string_or_empty(w, "attribute");
  const Json* row = member(w, "row");
  if (!row || !row->is_object()) {
    // Without a row object the cell is emptied. The conditions spare values that carry a claim and
    // values that are in the trash, which may share the same record and attribute.
    auto r = execute_cached(conn,
                            "DELETE FROM \"values\" WHERE record = ?1 AND attribute = ?2 AND "
                            "doc ->> '$.value.claim' IS NULL AND doc ->> '$.deletedAt' IS NULL",
                            {std::string_view(record), std::string_view(attribute)});
    if (!r) return std::unexpected(r.error());
    return {};
  }
  auto attr = read_doc(conn, "attributes", attribute);
  if (!attr) return std::unexpected(attr.error());
  auto current = plain_cell_doc(conn, record, attribute);
  if (!current) return std::unexpected(current.error());
  Json doc = *row;
  // These three members are not carried over from the supplied row. Dropping deletedAt also means
  // that a row captured while trashed is stored as live.
  for (const char* k : {"search", "sorting", "deletedAt"}) doc.erase(k);
  const Json* current_id = *current ? json_member(**current, "_id") : nullptr;
  const Json* row_id = json_member(*row, "_id");
  // The id of the cell now stored wins over the one in the row, so an existing cell is not given a
  // second identity. With no stored cell, the row's own string id is kept, and a new one is made
  // only if there is none.
  if (current_id && current_id->is_string())
    doc["_id"] = *current_id;
  else if (!row_id || !row_id->is_string())
    doc["_id"] = new_local_id();
  if (const Json* t = *current ? json_member(**current, "_creationTime") : nullptr) doc["_creationTime"] = *t;
  // Set after the row has been copied, so values for these members inside the row cannot place the
  // cell in another database, organisation, record or attribute.
  doc["database"] = ctx.database_id;
  doc["org"] = ctx.org;
  doc["record"] = record;
  doc["attribute"] = attribute;
  const Json* value = json_member(*row, "value");
  doc["value"] = value ? *value : Json(nullptr);
  doc["updated_at"] = ctx.time;
  const std::string id = doc["_id"].get<std::string>();
  return store_checked_plain_value(conn, *attr ? &**attr : nullptr, id, record, attribute, doc);
}

StoreResult<void> write_fields(MutationContext& ctx, const Json& w) {
  const std::string table = json_string_or_empty(w, "table");
  const std::string id = json_string_or_empty(w, "id");
  auto doc = read_doc(ctx.db.conn, table, id);
  if (!doc) return std::unexpected(doc.error());
  // A missing row is skipped without error. This can be reached when "expect" is null, since that
  // passes exactly when there is no document.
  if (!*doc || !(*doc)->is_object()) return {};
  Json& d = **doc;
  const Json* set = member(w, "set");
  if (set && set->is_object())
    for (const auto& [k, v] : set->items()) d[k] = v;
  // Removal follows setting, so a key named in both "set" and "unset" ends up absent.
  if (const Json* unset = member(w, "unset"); unset && unset->is_array())
    for (const auto& k : *unset)
      if (k.is_string()) d.erase(k.get<std::string>());
  // An updated_at given in "set" is kept, which lets a write put back an earlier time. Otherwise
  // the mutation's time is used, even if "unset" has just removed the member. Products are left
  // without this stamp.
  if (table != "products" && !json_member(set ? *set : Json(), "updated_at")) d["updated_at"] = ctx.time;
  if (auto r = write_doc(ctx.db.conn, table, id, d); !r) return r;
  if (table == "databases") {
    // The registry is another file: touch it only once the local change is
    // committed, so a rolled-back apply leaves it as it was.
    const Json* name = set ? json_member(*set, "name") : nullptr;
    std::optional<std::string> new_name;
    if (name && name->is_string()) new_name = name->get<std::string>();
    // The id and name are copied into the callback because it runs after this call has returned;
    // the registry is held by reference and has to outlive the callback. The time is read when the
    // callback runs, not when the change was made.
    ctx.after_commit.push_back([&reg = ctx.registry, id, new_name]() -> StoreResult<void> {
      auto r = new_name ? execute_cached(reg, "UPDATE databases SET name = ?2, updated_at = ?3 WHERE id = ?1",
                                         {std::string_view(id), std::string_view(*new_name), now_millis()})
                        : execute_cached(reg, "UPDATE databases SET updated_at = ?2 WHERE id = ?1",
                                         {std::string_view(id), now_millis()});
      if (!r) return std::unexpected(r.error());
      return {};
    });
  }
  return {};
}

// Relies on check_write having accepted this write: the table lookup is dereferenced without a
// test, and the fallback stamp of 0 is not reached.
StoreResult<void> write_stamps(Connection& conn, const Json& w, bool stamp) {
  auto table = stamp_table(json_string_or_empty(w, "table"));
  const std::int64_t at = int_param(w, "deletedAt").value_or(0);
  std::string sql;
  // Column tables use one statement for both directions and bind NULL to restore. Document tables
  // need two, as restoring removes the member altogether; both results read back as live in
  // trash_state.
  if (!table->key_column.empty())
    sql = fmt::format("UPDATE {} SET deletedAt = ?2 WHERE {} = ?1", table->sql, table->key_column);
  else if (stamp)
    sql = fmt::format("UPDATE {} SET doc = json_set(doc, '$.deletedAt', ?2) WHERE id = ?1", table->sql);
  else
    sql = fmt::format("UPDATE {} SET doc = json_remove(doc, '$.deletedAt') WHERE id = ?1", table->sql);
  for (const auto& id : string_ids(w)) {
    StoreResult<std::int64_t> r =
        !table->key_column.empty()
            ? execute_cached(conn, sql, {std::string_view(id), stamp ? SqlValue(at) : SqlValue(nullptr)})
        : stamp ? execute_cached(conn, sql, {std::string_view(id), at})
                : execute_cached(conn, sql, {std::string_view(id)});
    if (!r) return std::unexpected(r.error());
  }
  return {};
}

StoreResult<void> store_operation(Connection& conn, std::string_view id, Json doc) {
  // The row key overrides any _id in the supplied document, so the two cannot disagree.
  doc["_id"] = std::string(id);
  auto text = finish_operation_doc(doc);
  if (!text) return std::unexpected(text.error());
  auto r = execute_cached(conn,
                          "INSERT INTO operations (id, doc) VALUES (?1, ?2) "
                          "ON CONFLICT(id) DO UPDATE SET doc = excluded.doc",
                          {id, std::string_view(*text)});
  if (!r) return std::unexpected(r.error());
  return {};
}

// An object in "doc" inserts or replaces the operation; anything else, including null or no "doc"
// at all, deletes it. Deleting an absent operation succeeds.
StoreResult<void> write_operation(Connection& conn, const Json& w) {
  const std::string id = json_string_or_empty(w, "id");
  if (const Json* doc = member(w, "doc"); doc && doc->is_object()) return store_operation(conn, id, *doc);
  auto r = execute_cached(conn, "DELETE FROM operations WHERE id = ?1", {std::string_view(id)});
  if (!r) return std::unexpected(r.error());
  return {};
}

// The fallback also covers a member that exists but is not a string.
std::string string_or(const Json& obj, std::string_view key, std::string fallback) {
  const Json* m = json_member(obj, key);
  return m && m->is_string() ? m->get<std::string>() : std::move(fallback);
}

// --- finalize: permanent removal of what a trash operation trashed ---

std::vector<std::string> trash_ids(const Json& trash, std::string_view list) {
  std::vector<std::string> ids;
  if (const Json* l = json_member(trash, list); l && l->is_array())
    for (const auto& id : *l)
      if (id.is_string()) ids.push_back(id.get<std::string>());
  return ids;
}

// Only rows still trashed with the operation's stamp are purged: a row
// restored and trashed again since belongs to a later trash operation.
StoreResult<bool> still_trashed(Connection& conn, std::string_view table, std::string_view id, std::int64_t stamp) {
  // Callers must pass a name that stamp_table knows, since the lookup is not tested. The calls
  // below use fixed names that it lists.
  auto t = stamp_table(table);
  std::string sql = t->key_column.empty()
                        ? fmt::format("SELECT COUNT(*) FROM {} WHERE id = ?1 AND doc ->> '$.deletedAt' = ?2", t->sql)
                        : fmt::format("SELECT COUNT(*) FROM {} WHERE {} = ?1 AND deletedAt = ?2", t->sql,
                                      t->key_column);
  auto n = query_int(conn, sql, {id, stamp});
  if (!n) return std::unexpected(n.error());
  return n->value_or(0) > 0;
}

// Runs the statements in order, binding the same id as the first parameter of each, and stops at
// the first failure.
StoreResult<void> run_each(Connection& conn, std::initializer_list<std::string_view> sqls, std::string_view id) {
  for (auto sql : sqls)
    if (auto r = execute_cached(conn, sql, {id}); !r) return std::unexpected(r.error());
  return {};
}

StoreResult<void> purge_note_versions(Connection& conn, std::string_view key) {
  return run_each(conn, {"DELETE FROM snapshots WHERE key = ?1", "DELETE FROM deltas WHERE key = ?1"}, key);
}

// Deletes the values a statement selects (by id) with their note versions.
StoreResult<void> purge_values_where(Connection& conn, std::string_view select_ids,
                                     std::initializer_list<SqlValue> params) {
  // The ids are gathered before anything is deleted, so rows are not removed from under the
  // running SELECT. A value's id is also the key of its note versions, so both are purged by the
  // same id.
  std::vector<std::string> ids;
  auto r = for_each_row(conn, select_ids, params, [&](Statement& s) { ids.push_back(s.text(0)); });
  if (!r) return r;
  for (const auto& id : ids) {
    if (auto p = purge_note_versions(conn, id); !p) return p;
    if (auto d = execute_cached(conn, "DELETE FROM \"values\" WHERE id = ?1", {std::string_view(id)}); !d)
      return std::unexpected(d.error());
  }
  return {};
}

// Removes the pages of type "record" whose settings point at this record. The ids are collected
// first because purging changes the table being read.
StoreResult<void> purge_record_pages(Connection& conn, std::string_view record) {
  std::vector<std::string> pages;
  auto r = for_each_row(conn,
                        "SELECT id FROM pages WHERE doc ->> '$.type' = 'record' AND doc ->> '$.settings.record' = ?1",
                        {record}, [&](Statement& s) { pages.push_back(s.text(0)); });
  if (!r) return r;
  for (const auto& page : pages)
    if (auto p = purge_note_page(conn, page); !p) return p;
  return {};
}

StoreResult<void> purge_patents(Connection& conn, const std::vector<std::string>& pubs, std::int64_t stamp) {
  std::set<std::string> purged;
  for (const auto& pub : pubs) {
    auto live = still_trashed(conn, "patents", pub, stamp);
    if (!live) return std::unexpected(live.error());
    // Despite its name, this holds true when the patent is still in the trash with this stamp; a
    // restored or re-trashed patent is passed over.
    if (!*live) continue;
    const std::string_view p = pub;
    if (auto r = execute_cached(conn, "DELETE FROM patents WHERE pub = ?1", {p}); !r)
      return std::unexpected(r.error());
    // A patent can appear on either side of a value: as its record, or as its attribute when the
    // value's kind is "patent". Both are removed. Attributes that join several patents with "+" do
    // not match here and are handled after the loop.
    if (auto r = purge_values_where(conn,
                                    "SELECT id FROM \"values\" WHERE record = ?1 OR "
                                    "(attribute = ?1 AND doc ->> '$.value.kind' = 'patent')",
                                    {p});
        !r)
      return r;
    if (auto r = purge_record_pages(conn, p); !r) return r;
    purged.insert(pub);
  }
  if (!purged.empty()) {
    // Pair values ("A+B") of patents: gone once either side is.
    std::vector<std::string> pairs;
    std::vector<std::string> attributes;
    // Splits each joined attribute at its plus signs. For "A+B" the first part is taken from 0 up
    // to the plus at 1, giving "A"; the search then restarts at 2, finds no further plus, and
    // takes the rest, "B". Whole parts are compared, so purging "A" does not touch "AA+B".
    auto r = for_each_row(conn,
                          "SELECT id, attribute FROM \"values\" WHERE instr(attribute, '+') > 0 AND "
                          "doc ->> '$.value.kind' = 'patent'",
                          {}, [&](Statement& s) {
                            std::string attribute = s.text(1);
                            std::size_t start = 0;
                            for (;;) {
                              std::size_t plus = attribute.find('+', start);
                              if (purged.contains(attribute.substr(start, plus - start))) {
                                pairs.push_back(s.text(0));
                                // One purged part is enough, and stopping here lists the value
                                // once even when both of its sides were purged.
                                break;
                              }
                              if (plus == std::string::npos) break;
                              start = plus + 1;
                            }
                          });
    if (!r) return r;
    for (const auto& id : pairs)
      if (auto p = purge_values_where(conn, "SELECT id FROM \"values\" WHERE id = ?1", {std::string_view(id)}); !p)
        return p;
  }
  // Runs for each row of the databases table, and also when no patent in the list qualified.
  if (auto r = execute_cached(conn, "UPDATE databases SET patentExportDirty = 1", {}); !r)
    return std::unexpected(r.error());
  return {};
}

// Maps an operation's kind to the id list in its trash record, the table those ids belong to, and
// the dependent rows that go with them. The caller handles the "pages" list separately.
StoreResult<void> purge_kind(Connection& conn, std::string_view kind, const Json& trash, std::int64_t stamp) {
  // Shared loop for the kinds below. The stamp is tested just before each purge, so ids that no
  // longer carry it are skipped, and the first error ends the loop.
  auto each_trashed = [&](std::string_view list, std::string_view table,
                          auto&& purge) -> StoreResult<void> {
    for (const auto& id : trash_ids(trash, list)) {
      auto live = still_trashed(conn, table, id, stamp);
      if (!live) return std::unexpected(live.error());
      if (!*live) continue;
      if (auto r = purge(std::string_view(id)); !r) return r;
    }
    return {};
  };
  if (kind == "note" || kind == "mapping")
    return each_trashed("values", "values", [&](std::string_view id) {
      return purge_values_where(conn, "SELECT id FROM \"values\" WHERE id = ?1", {id});
    });
  if (kind == "chart")
    return each_trashed("charts", "charts",
                        [&](std::string_view id) { return run_each(conn, {"DELETE FROM charts WHERE id = ?1"}, id); });
  if (kind == "patent") return purge_patents(conn, trash_ids(trash, "records"), stamp);
  if (kind == "paper" || kind == "standard") {
    const bool paper = kind == "paper";
    auto r = each_trashed("records", paper ? "papers" : "standards", [&](std::string_view id) -> StoreResult<void> {
      if (auto d = run_each(conn, {paper ? "DELETE FROM papers WHERE id = ?1" : "DELETE FROM standards WHERE id = ?1"},
                            id);
          !d)
        return d;
      // Values that carry a claim are left in place here, unlike in the patent and product
      // branches, which delete by record whatever the value holds.
      if (auto v = purge_values_where(
              conn, "SELECT id FROM \"values\" WHERE record = ?1 AND doc ->> '$.value.claim' IS NULL", {id});
          !v)
        return v;
      return purge_record_pages(conn, id);
    });
    if (!r) return r;
    auto u = execute_cached(conn,
                            paper ? "UPDATE databases SET paperExportDirty = paperExportDirty + 1"
                                  : "UPDATE databases SET standardExportDirty = standardExportDirty + 1",
                            {});
    if (!u) return std::unexpected(u.error());
    return {};
  }
  if (kind == "product")
    return each_trashed("products", "products", [&](std::string_view id) -> StoreResult<void> {
      // A product can be the record of a value or its attribute, so both columns are searched. Its
      // own note versions are stored under the product id and are removed next.
      if (auto v = purge_values_where(conn, "SELECT id FROM \"values\" WHERE record = ?1 OR attribute = ?1", {id}); !v)
        return v;
      if (auto n = purge_note_versions(conn, id); !n) return n;
      if (auto d = run_each(conn, {"DELETE FROM products WHERE id = ?1"}, id); !d) return d;
      return purge_record_pages(conn, id);
    });
  if (kind == "attribute")
    return each_trashed("attributes", "attributes", [&](std::string_view id) -> StoreResult<void> {
      if (auto v = purge_values_where(conn, "SELECT id FROM \"values\" WHERE attribute = ?1", {id}); !v) return v;
      return run_each(conn, {"DELETE FROM attributes WHERE id = ?1"}, id);
    });
  // An unrecognised or empty kind purges nothing and still succeeds, so finalizing can carry on
  // with the trashed pages.
  return {};
}

}  // namespace

// Decides whether a stored document is in the state a write assumes. Null means that no document
// may exist, and an object needs a document with equivalent values for each listed member. Other
// members are ignored, so {} accepts any existing document. Without an expectation,
// absent_wants_row chooses between requiring a document and requiring none.
bool expectation_met(const Json* expect, const std::optional<Json>& doc, bool absent_wants_row) {
  if (!expect) return doc.has_value() == absent_wants_row;
  if (expect->is_null()) return !doc;
  if (!expect->is_object() || !doc) return false;
  for (const auto& [k, v] : expect->items())
    if (!json_equivalent(&v, json_member(*doc, k))) return false;
  return true;
}

StoreResult<void> operations_apply(MutationContext& ctx, const Json& args) {
  static const Json kNoWrites = Json::array();
  const Json* listed = json_member(args, "writes");
  const Json& writes = listed && listed->is_array() ? *listed : kNoWrites;
  Connection& conn = ctx.db.conn;

  std::map<std::string, std::string> doc_contents;
  // Each check sees the state from before the batch, not the effect of earlier writes in it. Two
  // writes to the same row must therefore both expect the stored state as it is now.
  for (const auto& w : writes) {
    const std::string kind = kind_of(w);
    auto ok = check_write(conn, w, kind, doc_contents);
    if (!ok) return std::unexpected(ok.error());
    // A conflict is a normal outcome and returns success: the caller learns of it from the result,
    // and no activity is wanted because nothing was written.
    if (!*ok) {
      ctx.result = {{"status", "conflict"}, {"reason", string_or(w, "reason", default_reason(w, kind))}};
      ctx.activity_wanted = false;
      return {};
    }
  }

  for (const auto& w : writes) {
    const std::string kind = kind_of(w);
    StoreResult<void> r;
    if (kind == "doc") {
      const std::string key = json_string_or_empty(w, "key");
      auto it = doc_contents.find(key);
      if (it != doc_contents.end()) r = write_note(conn, key, it->second);
    } else if (kind == "cell") {
      r = write_cell(ctx, w);
    } else if (kind == "fields") {
      r = write_fields(ctx, w);
    } else if (kind == "stamp" || kind == "unstamp") {
      r = write_stamps(conn, w, kind == "stamp");
    } else if (kind == "operation") {
      r = write_operation(conn, w);
    }
    // A failure here can leave earlier writes of the batch on the connection. Nothing in this
    // function undoes them, so the error must lead the caller to roll back.
    if (!r) return r;
  }

  // Reached only after all writes have succeeded, so a conflicting or failed batch queues no
  // event.
  if (const Json* event = json_member(args, "event"); event && event->is_object()) {
    const Json* metadata = json_member(*event, "metadata");
    ctx.queued_activities.push_back({string_or(*event, "action", ""), string_or(*event, "category", "database"),
                                     string_or(*event, "description", ""), string_or(*event, "resource_type", ""),
                                     string_or(*event, "resource_id", ""),
                                     metadata ? *metadata : Json::object()});
  }
  ctx.result = {{"status", "applied"}};
  return {};
}

StoreResult<void> operations_retire(MutationContext& ctx, const Json& args) {
  Connection& conn = ctx.db.conn;
  std::set<std::string> seen;
  const Json* list = json_member(args, "operations");
  if (list && list->is_array()) {
    for (const auto& item : *list) {
      // Non-string entries and repeats are skipped: ["a", "a", 7] processes "a" once.
      if (!item.is_string() || !seen.insert(item.get<std::string>()).second) continue;
      const std::string& id = item.get_ref<const std::string&>();
      auto doc = read_operation(conn, id);
      if (!doc) return std::unexpected(doc.error());
      if (!*doc) continue;
      Json& d = **doc;
      const Json* trash = json_member(d, "trash");
      const Json* deleted = json_member(d, "deletedAt");
      StoreResult<std::int64_t> r;
      // An operation that still has trash and a deletedAt is kept, because finalizing needs that
      // list and stamp to purge the rows later. Only its step, state and stackedAt go. Any other
      // operation is deleted outright.
      if (trash && !trash->is_null() && deleted && !deleted->is_null()) {
        for (const char* k : {"step", "state", "stackedAt"}) d.erase(k);
        auto text = finish_operation_doc(d);
        if (!text) return std::unexpected(text.error());
        r = execute_cached(conn, "UPDATE operations SET doc = ?2 WHERE id = ?1",
                           {std::string_view(id), std::string_view(*text)});
      } else {
        r = execute_cached(conn, "DELETE FROM operations WHERE id = ?1", {std::string_view(id)});
      }
      if (!r) return std::unexpected(r.error());
    }
  }
  ctx.result = nullptr;
  return {};
}

// Permanently removes what one trash operation holds, provided that the operation is still in the
// trash state the caller saw.
StoreResult<void> operations_finalize(MutationContext& ctx, const Json& args) {
  Connection& conn = ctx.db.conn;
  auto id = string_arg(args, "operation");
  if (!id) return std::unexpected(id.error());
  auto fence = int_param(args, "fence");
  if (!fence) return io_error("missing number arg: fence");
  ctx.result = nullptr;
  auto doc = read_operation(conn, *id);
  if (!doc) return std::unexpected(doc.error());
  const auto stamp = *doc ? int_param(**doc, "deletedAt") : std::nullopt;
  // The fence must equal the operation's current deletedAt. A request made for stamp 1000 does
  // nothing if the operation now carries 2000 or has been restored. A finalizingAt member means
  // the purge has already run, so repeating the call has no effect. These cases succeed quietly,
  // without an activity.
  if (!*doc || stamp != fence || json_member(**doc, "finalizingAt")) {
    ctx.activity_wanted = false;
    return {};
  }
  Json& d = **doc;
  static const Json kNoTrash = Json::object();
  const Json* trash_member = json_member(d, "trash");
  const Json& trash = trash_member ? *trash_member : kNoTrash;
  const std::string kind = json_string_or_empty(trash, "kind");
  // The trash object is a reference into the operation document, so all purging by its lists comes
  // before the document is altered below.
  if (auto r = purge_kind(conn, kind, trash, *stamp); !r) return r;
  // Pages are listed apart from the kind's own rows and pass the same stamp test, so a page
  // restored in the meantime survives.
  for (const auto& page : trash_ids(trash, "pages")) {
    auto live = still_trashed(conn, "pages", page, *stamp);
    if (!live) return std::unexpected(live.error());
    if (*live)
      if (auto r = purge_note_page(conn, page); !r) return r;
  }
  StoreResult<std::int64_t> w;
  if (kind == "patent" || kind == "paper" || kind == "standard") {
    // Kept until the column export has caught up with the removal.
    for (const char* k : {"step", "state", "stackedAt"}) d.erase(k);
    // Marks the purge as done, which makes later calls for this operation stop at the check above.
    d["finalizingAt"] = ctx.time;
    auto text = finish_operation_doc(d);
    if (!text) return std::unexpected(text.error());
    w = execute_cached(conn, "UPDATE operations SET doc = ?2 WHERE id = ?1", {*id, std::string_view(*text)});
  } else {
    // The remaining kinds have no export to wait for, so the operation row goes at once and a
    // repeated call finds no document.
    w = execute_cached(conn, "DELETE FROM operations WHERE id = ?1", {*id});
  }
  if (!w) return std::unexpected(w.error());
  ctx.queued_activities.push_back({"purge_trash", "database",
                                   fmt::format("Deleted {} permanently from the trash", json_string_or_empty(d, "label")),
                                   "operation", std::string(*id), Json::object()});
  return {};
}

}  // namespace zentrova::store
