/*
 * Answers named queries over the operations table and the trashed rows. run_oplog_query matches
 * the name, takes its arguments out of the JSON parameters and either runs one SELECT directly or
 * hands over to a helper that shapes the reply. The helpers share no state between calls; they
 * walk rows, regroup or filter the stored documents and pass the first failure up. Malformed
 * entries in the ids, cells and docs lists give null at their position, while a missing required
 * argument fails the query.
 */
#include "store/localdb/oplog_queries.h"

#include <algorithm>
#include <map>

#include "store/localdb/json.h"
#include "store/localdb/doc_tests.h"
#include "store/localdb/notes.h"
#include "store/localdb/oplog.h"
#include "store/localdb/query.h"
#include "store/localdb/rows.h"

namespace zentrova::store {
namespace {

// Tables whose rows are read whole through read_doc. Patents, papers and standards are left out
// because record_row assembles them from columns; an image of one of those also stops an operation
// from counting as a plain document edit.
bool is_doc_table(std::string_view t) {
  for (std::string_view d : {"databases", "pages", "charts", "attributes", "products", "values"})
    if (t == d) return true;
  return false;
}

// Anything but an integer acts as 0 in sums and comparisons, so null, text and 2.5 all give 0. In
// nlohmann's library is_number_integer is also true for unsigned values, hence the two branches.
std::int64_t int_or_zero(const Json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) return static_cast<std::int64_t>(v.get<std::uint64_t>());
  return 0;
}

// SQLite types each value on its own, so the JSON type follows what was stored. A field the
// document lacks arrives as NULL and becomes 0, not null.
Json column_value(Statement& s, int col) {
  switch (s.column_type(col)) {
    case SQLITE_INTEGER: return s.int64(col);
    case SQLITE_FLOAT: return sqlite3_column_double(s.raw(), col);
    case SQLITE_NULL: return 0;
    default: return s.text(col);
  }
}

// Folds the operations into one summary per step and state in a single pass. Rows come in
// stackedAt order, so a group is placed by its first operation and lists its ids from the bottom
// of the stack up; rowid settles ties.
StoreResult<Json> operations_steps(Connection& conn) {
  Json groups = Json::array();
  std::map<std::pair<std::string, std::string>, std::size_t> index;
  auto r = for_each_row(
      conn,
      "SELECT id, doc ->> '$.step', doc ->> '$.state', doc ->> '$.stackedAt', doc ->> '$.changedAt', "
      "doc ->> '$.size'\nFROM operations WHERE doc ->> '$.step' IS NOT NULL\n"
      "ORDER BY doc ->> '$.stackedAt', rowid",
      {}, [&](Statement& s) {
        std::string id = s.text(0);
        std::string step = s.text(1);
        // An operation without a state is grouped as done here, whereas operations_last and
        // operations_state compare the stored field and do not match it.
        std::string state = s.is_null(2) ? "done" : s.text(2);
        Json stacked = column_value(s, 3), changed = column_value(s, 4), size = column_value(s, 5);
        auto key = std::make_pair(step, state);
        auto it = index.find(key);
        if (it == index.end()) {
          // Keeps a position and not a pointer, because push_back may move the elements of groups.
          index.emplace(key, groups.size());
          Json g = Json::object();
          g["step"] = step;
          g["state"] = state;
          g["stackedAt"] = stacked;
          g["changedAt"] = changed;
          g["size"] = size;
          g["operations"] = Json::array({id});
          groups.push_back(std::move(g));
          return;
        }
        Json& g = groups[it->second];
        // Rows are not sorted by changedAt, so its maximum is tracked separately: stackedAt 5 with
        // changedAt 9, followed by 8 with 8, leaves the group at 5 and 9.
        if (int_or_zero(changed) > int_or_zero(g["changedAt"])) g["changedAt"] = changed;
        if (g["stackedAt"].is_number_integer() && int_or_zero(stacked) < int_or_zero(g["stackedAt"]))
          g["stackedAt"] = stacked;
        g["size"] = int_or_zero(g["size"]) + int_or_zero(size);
        g["operations"].push_back(id);
      });
  if (!r) return std::unexpected(r.error());
  return groups;
}

// True when the operation did nothing but update existing documents. A null before (a creation) or
// a null after (a deletion) fails the object test, and one unsuitable image rejects the whole
// operation.
bool plain_document_edit(const Json& op) {
  const Json* images = json_member(op, "images");
  if (!images || !images->is_array() || images->empty()) return false;
  for (const auto& image : *images) {
    const Json* before = json_member(image, "before");
    const Json* after = json_member(image, "after");
    const Json* table = json_member(image, "table");
    if (!before || !before->is_object() || !after || !after->is_object()) return false;
    if (!table || !table->is_string() || !is_doc_table(table->get_ref<const std::string&>())) return false;
  }
  // An explicit null passes as absent, but any other value rejects the operation, even overflow
  // set to false.
  for (const char* absent : {"trash", "overflow"}) {
    const Json* m = json_member(op, absent);
    if (m && !m->is_null()) return false;
  }
  // The list must be present and empty, so an operation that also touched note versions is
  // rejected.
  const Json* docs = json_member(op, "docs");
  return docs && docs->is_array() && docs->empty();
}

// Looks at the derived step, so once "s" holds an undone operation with changedAt 40 the search
// moves to "s~40" and older done operations on "s" are no longer returned.
StoreResult<Json> operations_last(Connection& conn, const Json& params) {
  auto step = string_arg(params, "step");
  if (!step) return std::unexpected(step.error());
  auto s = derive_operation_step(conn, *step);
  if (!s) return std::unexpected(s.error());
  auto rows = query_docs(conn,
                         "SELECT doc FROM operations WHERE doc ->> '$.step' = ?1 AND doc ->> '$.state' = 'done'\n"
                         "ORDER BY doc ->> '$.stackedAt' DESC, rowid DESC LIMIT 1",
                         {std::string_view(*s)});
  if (!rows) return rows;
  // Only the top operation is considered: if it is not a plain edit the answer is null, without
  // falling back to the one below.
  if (rows->empty() || !plain_document_edit((*rows)[0])) return Json(nullptr);
  return (*rows)[0];
}

// Finds the most recently changed done and undone operations outside the skipped steps.
StoreResult<Json> operations_state(Connection& conn, const Json& params) {
  std::vector<std::string> skip = string_items(json_member(params, "skip"));
  Json out = Json::object();
  for (const char* state : {"done", "undone"}) {
    Json found = nullptr;
    // The row callback returns nothing, so a parse failure is parked here and checked after the
    // walk.
    StoreResult<void> bad = {};
    auto r = for_each_row(conn,
                          "SELECT doc ->> '$.step', doc FROM operations\n"
                          "WHERE doc ->> '$.state' = ?1 AND doc ->> '$.step' IS NOT NULL\n"
                          "ORDER BY doc ->> '$.changedAt' DESC, rowid DESC",
                          {std::string_view(state)}, [&](Statement& s) {
                            // Rows run from newest to oldest, so the first one that is not skipped
                            // wins; the remaining rows are still visited but ignored.
                            if (!found.is_null() || !bad) return;
                            if (std::find(skip.begin(), skip.end(), s.text(0)) != skip.end()) return;
                            auto doc = parse_json(s.text(1));
                            if (!doc) bad = std::unexpected(doc.error());
                            else found = std::move(*doc);
                          });
    if (!r) return std::unexpected(r.error());
    if (!bad) return std::unexpected(bad.error());
    out[state] = std::move(found);
  }
  // Taken over both states and the skipped steps too. MAX over no rows yields NULL, which becomes
  // null in the reply.
  auto newest = query_int(conn, "SELECT MAX(doc ->> '$.stackedAt') FROM operations WHERE doc ->> '$.stackedAt' IS NOT NULL", {});
  if (!newest) return std::unexpected(newest.error());
  out["newest"] = *newest ? Json(**newest) : Json(nullptr);
  return out;
}

// The last SELECT is the fallback for any other name, so callers must check the table first, as
// operations_rows does.
StoreResult<Json> record_row(Connection& conn, std::string_view table, std::string_view id) {
  const char* sql =
      table == "patents"
          ? "SELECT json_object('pub', pub, 'seq', seq, 'added_at', added_at, 'corpus', corpus, 'deletedAt', deletedAt)\n"
            "FROM patents WHERE pub = ?1"
      : table == "papers"
          ? "SELECT json_object('id', id, 'seq', seq, 'added_at', added_at, 'corpus', corpus, 'deletedAt', deletedAt)\n"
            "FROM papers WHERE id = ?1"
          : "SELECT json_object('id', id, 'seq', seq, 'added_at', added_at, 'corpus', corpus, 'deletedAt', deletedAt)\n"
            "FROM standards WHERE id = ?1";
  auto rows = query_docs(conn, sql, {id});
  if (!rows) return rows;
  if (rows->empty()) return Json(nullptr);
  Json row = std::move((*rows)[0]);
  // json_object writes NULL columns as null; dropping them means a live row has no deletedAt key.
  for (auto it = row.begin(); it != row.end();) {
    if (it->is_null()) it = row.erase(it);
    else ++it;
  }
  return row;
}

// Each reply list runs parallel to its request list, so callers can match results by position;
// every skipped or missing entry must still push a null.
StoreResult<Json> operations_rows(Connection& conn, const Json& params) {
  const Json* table_json = json_member(params, "table");
  const std::string table = table_json && table_json->is_string() ? table_json->get<std::string>() : std::string();
  const bool doc_table = table_json && table_json->is_string() && is_doc_table(table);
  const bool row_table = table == "patents" || table == "papers" || table == "standards";
  auto items = [&](const char* key) {
    const Json* v = json_member(params, key);
    return v && v->is_array() ? *v : Json::array();
  };
  Json rows = Json::array();
  for (const auto& id : items("ids")) {
    if (!id.is_string() || !(doc_table || row_table)) {
      rows.push_back(nullptr);
      continue;
    }
    if (doc_table) {
      auto doc = read_doc(conn, table, id.get_ref<const std::string&>());
      if (!doc) return std::unexpected(doc.error());
      rows.push_back(*doc ? std::move(**doc) : Json(nullptr));
    } else {
      auto row = record_row(conn, table, id.get_ref<const std::string&>());
      if (!row) return row;
      rows.push_back(std::move(*row));
    }
  }
  Json cells = Json::array();
  for (const auto& cell : items("cells")) {
    if (!cell.is_array() || cell.size() < 2 || !cell[0].is_string() || !cell[1].is_string()) {
      cells.push_back(nullptr);
      continue;
    }
    // Picks the live, ordinary value of a cell: deleted values, those tied to a claim and those
    // whose note is their own id are passed over. If several remain, the last row returned is
    // used.
    auto found = query_docs(conn,
                            "SELECT doc FROM \"values\"\n"
                            "WHERE record = ?1 AND attribute = ?2 AND doc ->> '$.value.claim' IS NULL AND "
                            "doc ->> '$.deletedAt' IS NULL\n"
                            "AND (doc ->> '$.value.note' IS NULL OR doc ->> '$.value.note' != id)",
                            {std::string_view(cell[0].get_ref<const std::string&>()),
                             std::string_view(cell[1].get_ref<const std::string&>())});
    if (!found) return found;
    cells.push_back(found->empty() ? Json(nullptr) : found->back());
  }
  Json docs = Json::array();
  for (const auto& key : items("docs")) {
    if (!key.is_string()) {
      docs.push_back(nullptr);
      continue;
    }
    auto bounds = note_version_bounds(conn, key.get_ref<const std::string&>());
    if (!bounds) return std::unexpected(bounds.error());
    if (!bounds->snapshot && !bounds->head) {
      docs.push_back(nullptr);
      continue;
    }
    // A note with no snapshot starts at version 0. With snapshot 3 and head 5 the reply is version
    // 3, latest 5; without a head, latest equals version.
    const std::int64_t version = bounds->snapshot.value_or(0);
    Json d = Json::object();
    d["version"] = version;
    d["latest"] = std::max(bounds->head.value_or(0), version);
    docs.push_back(std::move(d));
  }
  Json out = Json::object();
  out["rows"] = std::move(rows);
  out["cells"] = std::move(cells);
  out["docs"] = std::move(docs);
  return out;
}

StoreResult<Json> trashed_ids(Connection& conn) {
  Json out = Json::object();
  for (const char* table : {"attributes", "products", "pages"}) {
    Json ids = Json::array();
    auto r = for_each_row(conn, std::string("SELECT id FROM ") + table + " WHERE doc ->> '$.deletedAt' IS NOT NULL", {},
                          [&](Statement& s) { ids.push_back(s.text(0)); });
    if (!r) return std::unexpected(r.error());
    out[table] = std::move(ids);
  }
  // This list stays empty; the key is there so the reply has a fixed shape.
  out["files"] = Json::array();
  for (auto [key, kind] : {std::pair{"patents", "patent"}, {"papers", "paper"}, {"standards", "standard"}}) {
    auto groups = removed_record_groups(conn, kind);
    if (!groups) return std::unexpected(groups.error());
    // Flattens the groups, so which records were removed together is lost.
    Json flat = Json::array();
    for (const auto& g : *groups)
      for (const auto& k : g) flat.push_back(k);
    out[key] = std::move(flat);
  }
  return out;
}

}  // namespace

// An empty optional means the name belongs elsewhere, so callers can try other handlers; a failure
// of a known query comes back inside the optional.
std::optional<StoreResult<Json>> run_oplog_query(Connection& conn, std::string_view name, const Json& params) {
  if (name == "operations_step") {
    auto step = string_arg(params, "step");
    if (!step) return std::unexpected(step.error());
    return query_docs(conn, "SELECT doc FROM operations WHERE doc ->> '$.step' = ?1\nORDER BY doc ->> '$.stackedAt', rowid",
                      {*step});
  }
  if (name == "operations_steps") return operations_steps(conn);
  if (name == "operations_last") return operations_last(conn, params);
  if (name == "operations_state") return operations_state(conn, params);
  if (name == "operations_rows") return operations_rows(conn, params);
  if (name == "operations_trash")
    return query_docs(conn,
                      "SELECT doc FROM operations\n"
                      "WHERE doc ->> '$.trash' IS NOT NULL AND doc ->> '$.deletedAt' IS NOT NULL AND "
                      "doc ->> '$.finalizingAt' IS NULL\n"
                      "ORDER BY doc ->> '$.deletedAt' DESC, rowid DESC",
                      {});
  // The bound is inclusive and the oldest come first. A missing deletedAt compares as NULL, so it
  // needs no test of its own.
  if (name == "operations_due") {
    auto before = int_param(params, "before");
    if (!before) return io_error("missing number arg: before");
    return query_docs(conn,
                      "SELECT doc FROM operations\n"
                      "WHERE doc ->> '$.trash' IS NOT NULL AND doc ->> '$.deletedAt' <= ?1 AND "
                      "doc ->> '$.finalizingAt' IS NULL\n"
                      "ORDER BY doc ->> '$.deletedAt', rowid",
                      {*before});
  }
  if (name == "trashed_ids") return trashed_ids(conn);
  return std::nullopt;
}

}  // namespace zentrova::store
