/*
 * Reads and writes single cells of the "values" table, a cell being one record and attribute pair
 * with at most one live unclaimed row. values_update unpacks the arguments, and write_value then
 * picks a path: removal for an empty value, a new note version for a note attribute, a checked
 * upsert for the rest. Notes and plain values share the table; a note row is one whose
 * $.value.note equals its own id. Removed notes are only stamped and collected in DisplacedNotes,
 * and the caller files them in the trash afterwards.
 */
#include "store/localdb/values.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/log.h"
#include "store/localdb/attributes.h"
#include "store/localdb/database.h"
#include "store/localdb/ids.h"
#include "store/localdb/json.h"
#include "store/localdb/notes.h"
#include "store/localdb/rows.h"
#include "store/localdb/values_text.h"
#include "store/state/open.h"

namespace zentrova::store {
namespace {

// The live unclaimed row of a cell; these conditions repeat the partial
// unique index word for word so SQLite uses it.
constexpr std::string_view kLiveCellIdSql =
    "SELECT id FROM \"values\" WHERE record = ?1 AND attribute = ?2 AND doc ->> '$.value.claim' IS NULL "
    "AND doc ->> '$.deletedAt' IS NULL";

bool has_member(const Json& doc, std::string_view key) { return doc.is_object() && doc.contains(key); }

// No value sent, JSON null, "" and [] all count as empty and make write_value clear the cell. 0,
// false and {} do not, so they can be stored.
bool is_empty_value(const Json* value) {
  if (value == nullptr || value->is_null()) return true;
  if (value->is_string()) return value->get_ref<const std::string&>().empty();
  if (value->is_array()) return value->empty();
  return false;
}

StoreResult<std::vector<std::string>> live_cell_ids(Connection& conn, std::string_view record,
                                                    std::string_view attribute) {
  std::vector<std::string> ids;
  auto r = for_each_row(conn, kLiveCellIdSql, {record, attribute}, [&](const Statement& s) { ids.push_back(s.text(0)); });
  if (!r) return std::unexpected(r.error());
  return ids;
}

// Fails when the record is in the trash: a trashed product, else a trashed
// patent, paper or standard. A record found nowhere passes.
StoreResult<void> check_record_live(Connection& conn, std::string_view record) {
  // A product row settles the question alone: once one is found, live or trashed, the tables below
  // are not asked.
  auto product = read_doc(conn, "products", record);
  if (!product) return std::unexpected(product.error());
  if (*product) {
    if (has_member(**product, "deletedAt")) return io_error(fmt::format("Product {} not found.", record));
    return {};
  }
  struct Table { std::string_view sql; std::string_view word; };
  static constexpr Table kTables[] = {
      {"SELECT EXISTS (SELECT 1 FROM patents WHERE pub = ?1 AND deletedAt IS NOT NULL)", "Patent"},
      {"SELECT EXISTS (SELECT 1 FROM papers WHERE id = ?1 AND deletedAt IS NOT NULL)", "Paper"},
      {"SELECT EXISTS (SELECT 1 FROM standards WHERE id = ?1 AND deletedAt IS NOT NULL)", "Standard"},
  };
  for (const auto& t : kTables) {
    auto trashed = query_int(conn, t.sql, {record});
    if (!trashed) return std::unexpected(trashed.error());
    if (trashed->value_or(0) != 0) return io_error(fmt::format("{} {} not found.", t.word, record));
  }
  return {};
}

StoreResult<void> write_note_text(Connection& conn, std::string_view database, std::string_view org,
                                  std::string_view record, std::string_view attribute, const std::string& text);

}  // namespace

StoreResult<void> change_stored_doc(Connection& conn, std::string_view table, std::string_view id,
                                    const std::function<void(Json&)>& change) {
  auto doc = read_doc(conn, table, id);
  if (!doc) return std::unexpected(doc.error());
  // A stored null passes as well as an object; arrays, strings and numbers are refused, since no
  // member can be set on them by name.
  if (!*doc || !((**doc).is_object() || (**doc).is_null()))
    return io_error(fmt::format("doc not found: {}/{}", table, id));
  Json& d = **doc;
  // Taken before `change` runs, because setting a member on a null document turns it into an
  // object, and testing afterwards would stamp it too.
  const bool was_object = d.is_object();
  change(d);
  if (was_object) d["updated_at"] = now_millis();
  return write_doc(conn, table, id, d);
}

void DisplacedNotes::add(const std::string& id) {
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

StoreResult<std::optional<std::string>> live_plain_value_id(Connection& conn, std::string_view record,
                                                            std::string_view attribute) {
  auto ids = live_cell_ids(conn, record, attribute);
  if (!ids) return std::unexpected(ids.error());
  if (ids->empty()) return std::optional<std::string>{};
  return std::optional<std::string>{ids->front()};
}

// The IS NULL test must stand beside the inequality: in SQL, NULL != id is NULL and would drop
// ordinary values. A row with id "a" and value 5 has no $.value.note and is returned; one with
// value {"note": "a"} is the cell's note and is left out.
StoreResult<std::optional<Json>> plain_cell_doc(Connection& conn, std::string_view record,
                                                std::string_view attribute) {
  auto docs = query_docs(conn,
                         "SELECT doc FROM \"values\" WHERE record = ?1 AND attribute = ?2 AND doc ->> "
                         "'$.value.claim' IS NULL AND doc ->> '$.deletedAt' IS NULL AND (doc ->> "
                         "'$.value.note' IS NULL OR doc ->> '$.value.note' != id)",
                         {record, attribute});
  if (!docs) return std::unexpected(docs.error());
  if (docs->empty()) return std::optional<Json>{};
  return std::optional<Json>{docs->back()};
}

StoreResult<bool> cell_holds_note(Connection& conn, std::string_view record, std::string_view attribute) {
  auto n = query_int(conn,
                     "SELECT COUNT(*) FROM \"values\" WHERE record = ?1 AND attribute = ?2 AND doc ->> "
                     "'$.value.claim' IS NULL AND doc ->> '$.deletedAt' IS NULL AND doc ->> '$.value.note' = id",
                     {record, attribute});
  if (!n) return std::unexpected(n.error());
  return n->value_or(0) > 0;
}

StoreResult<std::string> ensure_cell_note(Connection& conn, std::string_view database, std::string_view org,
                                          std::string_view record, std::string_view attribute) {
  auto existing = live_plain_value_id(conn, record, attribute);
  if (!existing) return std::unexpected(existing.error());
  // A live plain value is accepted here too. When write_note_text is the caller, its snapshot goes
  // under that row's id and the refresh turns the row into a note.
  if (*existing) return **existing;

  const auto now = now_millis();
  const std::string id = new_local_id();
  // One id serves as row id, value.note and snapshot key. cell_holds_note and plain_cell_doc
  // depend on the first two being equal.
  const Json doc{{"_id", id},
                 {"_creationTime", now},
                 {"database", database},
                 {"org", org},
                 {"record", record},
                 {"attribute", attribute},
                 {"value", {{"note", id}, {"summary", ""}}},
                 {"search", ""},
                 {"sorting", ""},
                 {"updated_at", now}};
  auto text = canonical_json_text(doc);
  if (!text) return std::unexpected(text.error());
  if (auto r = execute_cached(conn, "INSERT INTO \"values\" (id, record, attribute, doc) VALUES (?1, ?2, ?3, ?4)",
                              {std::string_view(id), record, attribute, std::string_view(*text)});
      !r)
    return std::unexpected(r.error());
  // An error here returns with the row above already inserted, so undoing it is left to the
  // transaction around the call.
  if (auto r = execute_cached(conn, "INSERT INTO snapshots (key, version, content) VALUES (?1, 1, ?2)",
                              {std::string_view(id), kEmptyNoteDocument});
      !r)
    return std::unexpected(r.error());
  return id;
}

StoreResult<void> refresh_cell_note_summary(Connection& conn, std::string_view id, const Json& note) {
  const std::string summary = note_summary(note);
  return change_stored_doc(conn, "values", id, [&](Json& d) {
    // The whole value is replaced, so anything else in it is dropped. Search keeps the summary's
    // case and sorting does not: "Beta" is stored as "Beta" and "beta".
    d["value"] = Json{{"note", id}, {"summary", summary}};
    d["search"] = summary;
    d["sorting"] = unicode_lower(summary);
  });
}

namespace {

StoreResult<void> write_note_text(Connection& conn, std::string_view database, std::string_view org,
                                  std::string_view record, std::string_view attribute, const std::string& text) {
  auto key = ensure_cell_note(conn, database, org, record, attribute);
  if (!key) return std::unexpected(key.error());
  auto latest = latest_note_version(conn, *key);
  if (!latest) return std::unexpected(latest.error());
  // With a latest version of 4, the new text becomes snapshot 5 and the delete below clears deltas
  // up to version 4.
  const std::int64_t next = *latest + 1;
  const Json document = text_to_note_document(text);
  auto content = canonical_json_text(document);
  if (!content) return std::unexpected(content.error());
  if (auto r = execute_cached(conn,
                              "INSERT INTO snapshots (key, version, content) VALUES (?1, ?2, ?3) "
                              "ON CONFLICT(key, version) DO UPDATE SET content = excluded.content",
                              {std::string_view(*key), next, std::string_view(*content)});
      !r)
    return std::unexpected(r.error());
  // The new snapshot holds the complete text and needs no earlier deltas. The bound is strict, so
  // a delta under the new version itself would stay.
  if (auto r = execute_cached(conn, "DELETE FROM deltas WHERE key = ?1 AND version < ?2",
                              {std::string_view(*key), next});
      !r)
    return std::unexpected(r.error());
  return refresh_cell_note_summary(conn, *key, document);
}

}  // namespace

StoreResult<void> write_value(Connection& conn, std::string_view database, std::string_view org,
                              std::string_view record, std::string_view attribute, const Json* value,
                              DisplacedNotes& displaced) {
  auto attribute_doc = read_doc(conn, "attributes", attribute);
  if (!attribute_doc) return std::unexpected(attribute_doc.error());
  // A trashed attribute refuses the write, but a missing one does not: attr stays null and a
  // non-empty value takes the plain path.
  if (*attribute_doc && has_member(**attribute_doc, "deletedAt"))
    return io_error(fmt::format("Attribute {} not found.", attribute));
  // Asked before the empty-value branch, so a cell of a trashed record cannot be cleared either.
  if (auto live = check_record_live(conn, record); !live) return live;

  const Json* attr = *attribute_doc ? &**attribute_doc : nullptr;
  const bool note_attribute = attr && attr->is_object() && attr->contains("type") && (*attr)["type"] == "note";

  // Decided before the string check for notes, so null or [] sent to a note attribute clears the
  // cell instead of failing, and "" trashes the note instead of storing an empty text.
  if (is_empty_value(value)) {
    if (note_attribute) {
      auto ids = live_cell_ids(conn, record, attribute);
      if (!ids) return std::unexpected(ids.error());
      for (const auto& id : *ids) {
        // A note is stamped, not deleted, which keeps its row for the trash. The row then no
        // longer counts as live, so the next text written to this cell starts a new note under a
        // new id.
        if (auto r = execute_cached(conn, "UPDATE \"values\" SET doc = json_set(doc, '$.deletedAt', ?2) WHERE id = ?1",
                                    {std::string_view(id), displaced.stamp});
            !r)
          return std::unexpected(r.error());
        displaced.add(id);
      }
      return {};
    }
    // A plain value is deleted outright. The two conditions spare claimed rows and trashed rows of
    // the same cell.
    auto r = execute_cached(conn,
                            "DELETE FROM \"values\" WHERE record = ?1 AND attribute = ?2 AND doc ->> '$.value.claim' "
                            "IS NULL AND doc ->> '$.deletedAt' IS NULL",
                            {record, attribute});
    if (!r) return std::unexpected(r.error());
    return {};
  }

  if (note_attribute) {
    if (!value->is_string()) return io_error(fmt::format("attribute {} is a note and takes a string", attribute));
    return write_note_text(conn, database, org, record, attribute, value->get_ref<const std::string&>());
  }

  const auto now = now_millis();
  auto existing = live_plain_value_id(conn, record, attribute);
  if (!existing) return std::unexpected(existing.error());
  // The live row's id is reused because the upsert replaces only doc: a fresh id would leave a doc
  // whose _id differs from its row's id column.
  const std::string id = *existing ? **existing : new_local_id();
  Json doc{{"_id", id},         {"_creationTime", now}, {"database", database}, {"org", org},
           {"record", record},  {"attribute", attribute}, {"value", *value},     {"updated_at", now}};
  return store_checked_plain_value(conn, attr, id, record, attribute, doc);
}

StoreResult<void> store_checked_plain_value(Connection& conn, const Json* attribute, std::string_view id,
                                            std::string_view record, std::string_view attr_id, Json& doc) {
  auto checked = validate_attribute_value(attribute, doc["value"]);
  // A failed check is not an error to the caller: the value stays in doc as sent, and no search or
  // sorting text is set here.
  if (!checked) {
    base::logger("zentrova_desktop_lib::store::localdb")->warn("[local] {}", checked.error());
  } else {
    doc["value"] = std::move(checked->value);
    if (checked->search) doc["search"] = std::move(*checked->search);
    if (checked->sorting) doc["sorting"] = std::move(*checked->sorting);
  }
  auto text = canonical_json_text(doc);
  if (!text) return std::unexpected(text.error());
  // SQLite accepts a partial unique index as the conflict target only when this WHERE implies the
  // index's own condition, so the two must be changed together.
  auto r = execute_cached(conn,
                          "INSERT INTO \"values\" (id, record, attribute, doc) VALUES (?1, ?2, ?3, ?4) "
                          "ON CONFLICT(record, attribute) WHERE doc ->> '$.value.claim' IS NULL AND doc ->> "
                          "'$.deletedAt' IS NULL DO UPDATE SET doc = excluded.doc",
                          {id, record, attr_id, std::string_view(*text)});
  if (!r) return std::unexpected(r.error());
  return {};
}

StoreResult<Json> values_update(Connection& conn, std::string_view database, std::string_view org,
                                const Json& args, DisplacedNotes& displaced) {
  auto record = string_arg(args, "record");
  if (!record) return std::unexpected(record.error());
  auto attribute = string_arg(args, "attribute");
  if (!attribute) return std::unexpected(attribute.error());
  // An absent member leaves the pointer null, which write_value treats like an explicit null: both
  // clear the cell.
  const Json* value = nullptr;
  if (args.is_object()) {
    auto it = args.find("value");
    if (it != args.end()) value = &*it;
  }
  if (auto r = write_value(conn, database, org, *record, *attribute, value, displaced); !r)
    return std::unexpected(r.error());
  return Json(nullptr);
}

}  // namespace zentrova::store
