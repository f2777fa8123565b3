/*
 * Carries out the mutations that add patents, papers and standards, cache documents, and move
 * records and products into the trash or back out. Each handler writes through ctx.db.conn and
 * leaves its answer in ctx.result. A removal takes one stamp and uses it for the rows, their
 * record pages and the trash operation, which also keeps the entries cut out of page settings.
 * Inserting a trashed key clears its deletedAt and then calls restore_from_trash, which uses the
 * stamp to find the pages to revive and put_back_fragments to refill the settings.
 */
#include "store/localdb/records.h"

#include <algorithm>
#include <set>

#include "store/localdb/columns.h"
#include "store/localdb/doc_tests.h"
#include "store/localdb/json.h"
#include "store/localdb/oplog.h"
#include "store/localdb/page_upkeep.h"
#include "store/localdb/query.h"
#include "store/localdb/rows.h"
#include "store/localdb/trash.h"

namespace zentrova::store {
namespace {

constexpr std::size_t kTrashedIdChunk = 8000;
// Caps the record names handed over for a trash operation. The label is still built from the full
// count, so an operation shrunk to 7 records gets 5 names and a label for 7.
constexpr std::size_t kMaxTrashNames = 5;

// The record kinds with their tables; the SQL below only ever sees these
// fixed names, never caller text.
struct RecordTable {
  // The views point at string literals, so a copy never dangles. `key` is the column that the
  // statements match on: pub for patents, id for the other two.
  std::string_view kind, table, key;
};
constexpr RecordTable kPatents{"patent", "patents", "pub"};
constexpr RecordTable kPapers{"paper", "papers", "id"};
constexpr RecordTable kStandards{"standard", "standards", "id"};

// A missing or non-string object member is reported as "none", so {"object": 5} fails with
// "unknown record kind: none", while {"object": "product"} fails with its own word in the message.
StoreResult<RecordTable> insert_kind(const Json& args) {
  const Json* object = json_member(args, "object");
  std::string word = object && object->is_string() ? object->get<std::string>() : std::string("none");
  for (const auto& t : {kPatents, kPapers, kStandards})
    if (object && object->is_string() && word == t.kind) return t;
  return io_error("unknown record kind: " + word);
}

// String elements of an array member, first occurrence only.
std::vector<std::string> distinct_strings(const Json& args, std::string_view key) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  const Json* list = json_member(args, key);
  // A missing or non-array member counts as an empty list, so the callers remove nothing instead
  // of failing.
  if (!list || !list->is_array()) return out;
  // insert().second is true only the first time a string is seen, which keeps the request order:
  // {a, 3, "gone", a} gives {a, "gone"}.
  for (const auto& e : *list)
    if (e.is_string() && seen.insert(e.get<std::string>()).second) out.push_back(e.get<std::string>());
  return out;
}

// Writes the table name for each @ and the key column for each #, so "FROM @ WHERE # = ?1" becomes
// "FROM patents WHERE pub = ?1". A pattern can therefore not contain either character literally,
// and values are bound through numbered parameters.
std::string sql(std::string_view pattern, const RecordTable& t) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '@') out += t.table;
    else if (pattern[i] == '#') out += t.key;
    else out += pattern[i];
  }
  return out;
}

// The braces fill ActivityEventInput by position, so the order here must follow the order of its
// fields.
ActivityEventInput data_event(std::string action, std::string description, std::size_t count) {
  return {std::move(action), "data", std::move(description), "database", "", Json{{"count", count}}};
}

// Stamps the products first, then handles pages and settings for those that were really trashed,
// and writes the operation last, when all its parts are known. With `many` the activity is queued
// here with its count; a single removal queues none.
StoreResult<void> remove_products(MutationContext& ctx, const std::vector<std::string>& ids, bool many) {
  auto stamp = trash_stamp(ctx.db.conn, "product", std::nullopt, ctx.step, ctx.time);
  if (!stamp) return std::unexpected(stamp.error());
  std::vector<std::string> trashed, names;
  for (const auto& id : ids) {
    auto doc = read_doc(ctx.db.conn, "products", id);
    if (!doc) return std::unexpected(doc.error());
    // Unknown products are skipped, and so are those already in the trash, which keep their
    // earlier deletedAt.
    if (!*doc || json_member(**doc, "deletedAt")) continue;
    auto stamped = stamp_doc_deleted(ctx.db.conn, "products", id, *stamp);
    if (!stamped) return std::unexpected(stamped.error());
    // An id that was not stamped must stay out of `trashed`, because the page clean-up and the
    // operation below are built from that list.
    if (!*stamped) continue;
    trashed.push_back(id);
    names.push_back(json_string_or_empty(**doc, "name"));
  }
  ctx.result = nullptr;
  if (trashed.empty()) {
    // The result stays null, and clearing activity_wanted keeps a call that changed nothing from
    // leaving a delete event.
    ctx.activity_wanted = false;
    return {};
  }
  auto pages = trash_record_pages(ctx.db.conn, trashed, *stamp);
  if (!pages) return std::unexpected(pages.error());
  auto fragments = clean_page_settings(ctx.db.conn, IdSet(trashed.begin(), trashed.end()), false);
  if (!fragments) return std::unexpected(fragments.error());
  if (many)
    ctx.queued_activities.push_back(
        data_event("delete_product", std::to_string(trashed.size()) + " product(s) deleted", trashed.size()));
  Json block = {{"kind", "product"}, {"products", trashed}, {"pages", *pages}, {"fragments", *fragments}};
  auto op = move_to_trash(ctx.db.conn, block, names, *stamp, ctx.step, ctx.agent);
  if (!op) return std::unexpected(op.error());
  ctx.result = *op;
  return {};
}

// Compares the id alone, so columns with equal ids match even if their other members differ. Two
// entries without an id match as well; one with and one without do not.
bool same_column_id(const Json& a, const Json& b) {
  const Json* x = json_member(a, "id");
  const Json* y = json_member(b, "id");
  if (!x && !y) return true;
  return x && y && json_equal(*x, *y);
}

// Puts fragments back into their page's settings at their positions. The
// writes stay out of the journal, as their removal did.
StoreResult<void> put_back_fragments(Connection& conn, const std::vector<Json>& fragments) {
  // Collecting the distinct pages first means that each page is read once and written at most
  // once, however many fragments return to it.
  std::vector<std::string> pages;
  for (const auto& f : fragments) {
    std::string p = json_string_or_empty(f, "page");
    if (std::find(pages.begin(), pages.end(), p) == pages.end()) pages.push_back(p);
  }
  if (pages.empty()) return {};
  // The current value is read before tracking is switched off and written back at the end, so
  // tracking that was already off is not turned on by a restore.
  auto enabled = query_int(conn, "SELECT enabled FROM tracking", {});
  if (!enabled) return std::unexpected(enabled.error());
  if (auto r = execute_cached(conn, "UPDATE tracking SET enabled = 0", {}); !r) return std::unexpected(r.error());
  for (const auto& page : pages) {
    auto doc = read_doc(conn, "pages", page);
    if (!doc) return std::unexpected(doc.error());
    // A page that is gone or in the trash is passed over; its settings are not touched.
    if (!*doc || !(*doc)->is_object() || (*doc)->contains("deletedAt")) continue;
    Json& d = **doc;
    if (!d.contains("settings") || !d["settings"].is_object()) continue;
    Json& settings = d["settings"];
    std::vector<Json> own;
    for (const auto& f : fragments)
      if (json_string_or_empty(f, "page") == page) own.push_back(f);
    // Positions must be filled from the front. With X at 0, Y at 1 and [b] left, this order gives
    // [X, b] and then [X, Y, b]; inserting Y first would give [b, Y] and end as [X, b, Y].
    std::stable_sort(own.begin(), own.end(),
                     [](const Json& a, const Json& b) { return index_position(a) < index_position(b); });
    bool changed = false;
    for (const auto& f : own) {
      std::string field = json_string_or_empty(f, "field");
      const Json* entry = json_member(f, "entry");
      Json value = entry ? *entry : Json(nullptr);
      // A sorting is a single value without a position. It goes back only if the page has none
      // now, so one chosen since the removal wins.
      if (field == "sorting" || field == "mobileSorting") {
        if (!settings.contains(field)) {
          settings[field] = value;
          changed = true;
        }
        continue;
      }
      // A list that the page no longer has is not created again just to hold the fragment.
      if (!settings.contains(field) || !settings[field].is_array()) continue;
      Json& list = settings[field];
      bool columns = field == "columns" || field == "mobileColumns";
      bool held = std::any_of(list.begin(), list.end(), [&](const Json& e) {
        // Columns count as present by id, while entries of other lists must be equivalent as a
        // whole.
        return columns ? same_column_id(e, value) : json_equivalent(&e, &value);
      });
      if (held) continue;
      // The list may have become shorter since the removal, so the position is limited to 0..size:
      // position 4 in a list of 2 entries becomes 2, which appends.
      std::int64_t at = std::clamp<std::int64_t>(index_position(f), 0, static_cast<std::int64_t>(list.size()));
      list.insert(list.begin() + at, value);
      changed = true;
    }
    if (changed) {
      if (auto w = write_doc(conn, "pages", page, d); !w) return std::unexpected(w.error());
    }
  }
  if (auto r = execute_cached(conn, "UPDATE tracking SET enabled = ?1", {sql_opt(*enabled)}); !r)
    return std::unexpected(r.error());
  return {};
}

}  // namespace

std::vector<std::string_view> record_kind_columns(std::string_view kind) {
  std::vector<std::string_view> out;
  // The parameter is generic because the name lists can differ in type and length: papers give 1 +
  // 22 entries, standards 1 + 23.
  auto add = [&](std::string_view key, const auto& names) {
    out.push_back(key);
    out.insert(out.end(), names.begin(), names.end());
  };
  if (kind == "patent") add("publication_number", kIndexColumnNames);
  else if (kind == "paper") add("id", kPaperColumnNames);
  else if (kind == "standard") add("standard_id", kStandardColumnNames);
  return out;
}

StoreResult<void> records_cache(MutationContext& ctx, const Json& args) {
  auto table = insert_kind(args);
  // Patents are refused with the same message as an unknown word, so the code below deals only
  // with papers and standards.
  if (!table || table->kind == "patent") {
    const Json* object = json_member(args, "object");
    return io_error("unknown record kind: " +
                    (object && object->is_string() ? object->get<std::string>() : std::string("none")));
  }
  const RecordTable t = *table;
  const std::vector<std::string_view> columns = record_kind_columns(t.kind);
  // The column id can be spelled out because both remaining tables use it as their key. There is
  // no condition on deletedAt, so rows in the trash are updated too.
  const std::string cached = sql("UPDATE @ SET corpus = 'cached', doc = ?2 WHERE id = ?1", t);
  const std::string missing = sql("UPDATE @ SET corpus = 'missing', doc = NULL WHERE id = ?1", t);
  bool changed = false;
  if (const Json* rows = json_member(args, "rows"); rows && rows->is_array()) {
    for (const auto& row : *rows) {
      const Json* id = json_member(row, "id");
      if (!id || !id->is_string()) continue;
      const std::string_view key = id->get_ref<const std::string&>();
      const Json* doc = json_member(row, "doc");
      StoreResult<std::int64_t> n;
      if (doc && doc->is_object()) {
        // Only listed columns are copied, so a standard with standard_id, title and secret is
        // stored without secret. A column absent from the document is left out, not stored as
        // null.
        Json projection = Json::object();
        for (auto c : columns)
          if (const Json* v = json_member(*doc, c)) projection[std::string(c)] = *v;
        auto text = canonical_json_text(projection);
        if (!text) return std::unexpected(text.error());
        n = execute_cached(ctx.db.conn, cached, {key, std::string_view(*text)});
      } else {
        // A row that arrives without a document object also loses the document cached for it
        // earlier.
        n = execute_cached(ctx.db.conn, missing, {key});
      }
      if (!n) return std::unexpected(n.error());
      // An id without a row updates 0 rows and does not make the export dirty by itself.
      changed = changed || *n > 0;
    }
  }
  if (changed) {
    // The counter goes up by 1 per call, however many rows changed.
    const char* dirty = t.kind == "paper" ? "UPDATE databases SET paperExportDirty = paperExportDirty + 1"
                                          : "UPDATE databases SET standardExportDirty = standardExportDirty + 1";
    if (auto r = execute_cached(ctx.db.conn, dirty, {}); !r) return std::unexpected(r.error());
  }
  ctx.result = nullptr;
  return {};
}

StoreResult<void> records_insert(MutationContext& ctx, const Json& args) {
  auto table = insert_kind(args);
  if (!table) return std::unexpected(table.error());
  const RecordTable t = *table;
  const std::string select = sql("SELECT deletedAt IS NULL FROM @ WHERE # = ?1", t);
  const std::string insert = sql("INSERT OR IGNORE INTO @ (#, added_at) VALUES (?1, ?2)", t);
  const std::string untrash = sql("UPDATE @ SET deletedAt = NULL WHERE # = ?1", t);
  Json inserted = Json::array(), duplicates = Json::array();
  bool new_rows = false;
  if (const Json* records = json_member(args, "records"); records && records->is_array()) {
    for (const auto& e : *records) {
      if (!e.is_string()) continue;
      const std::string& key = e.get_ref<const std::string&>();
      // The lookup is repeated for each key, so a repeat within one request finds the row just
      // written: {p2, p2} puts p2 first into `inserted` and then into `duplicates`.
      auto live = query_int(ctx.db.conn, select, {std::string_view(key)});
      if (!live) return std::unexpected(live.error());
      // No value means that there is no such row, 0 that it is in the trash, and 1 that it is
      // live.
      if (!*live) {
        if (auto r = execute_cached(ctx.db.conn, insert, {std::string_view(key), ctx.time}); !r)
          return std::unexpected(r.error());
        new_rows = true;
        inserted.push_back(key);
      } else if (**live == 0) {
        if (auto r = execute_cached(ctx.db.conn, untrash, {std::string_view(key)}); !r)
          return std::unexpected(r.error());
        inserted.push_back(key);
      } else {
        duplicates.push_back(key);
      }
    }
  }
  // Runs after the loop, when deletedAt is cleared for the whole list, so an operation holding
  // several of the keys is rewritten once. Brand-new keys are passed along too and matter only if
  // an operation names them.
  if (auto r = restore_from_trash(ctx.db.conn, t.kind, string_items(&inserted)); !r) return r;
  // Patents use a flag that is set even when the request held only duplicates. The other kinds use
  // a counter that moves only when a row was added.
  if (t.kind == "patent") {
    if (auto r = execute_cached(ctx.db.conn, "UPDATE databases SET patentExportDirty = 1", {}); !r)
      return std::unexpected(r.error());
  } else if (new_rows) {
    const std::string dirty = t.kind == "paper" ? "UPDATE databases SET paperExportDirty = paperExportDirty + 1"
                                                : "UPDATE databases SET standardExportDirty = standardExportDirty + 1";
    if (auto r = execute_cached(ctx.db.conn, dirty, {}); !r) return std::unexpected(r.error());
  }
  ctx.result = Json{{"inserted", std::move(inserted)}, {"duplicates", std::move(duplicates)}};
  return {};
}

StoreResult<void> products_remove(MutationContext& ctx, const Json& args) {
  auto product = string_arg(args, "product");
  if (!product) return std::unexpected(product.error());
  return remove_products(ctx, {std::string(*product)}, false);
}

// Unlike the single removal, a missing list is no error here: it acts as an empty one and the
// result is null.
StoreResult<void> products_remove_many(MutationContext& ctx, const Json& args) {
  return remove_products(ctx, distinct_strings(args, "products"), true);
}

StoreResult<void> records_remove_many(MutationContext& ctx, const Json& args) {
  auto table = insert_kind(args);
  if (!table) return std::unexpected(table.error());
  const RecordTable t = *table;
  // Rows, pages and operation share this stamp; restore_from_trash later compares it with a page's
  // deletedAt to tell which pages left with the operation.
  auto stamp = trash_stamp(ctx.db.conn, t.kind, std::nullopt, ctx.step, ctx.time);
  if (!stamp) return std::unexpected(stamp.error());
  const std::string select = sql("SELECT deletedAt IS NULL FROM @ WHERE # = ?1", t);
  const std::string update = sql("UPDATE @ SET deletedAt = ?2 WHERE # = ?1", t);
  std::vector<std::string> trashed;
  Json removed = Json::array();
  for (const auto& id : distinct_strings(args, "records")) {
    auto live = query_int(ctx.db.conn, select, {std::string_view(id)});
    if (!live) return std::unexpected(live.error());
    if (!*live) continue;
    // A row already in the trash keeps its deletedAt and joins no new operation, yet it is still
    // listed as removed.
    if (**live == 1) {
      if (auto r = execute_cached(ctx.db.conn, update, {std::string_view(id), *stamp}); !r)
        return std::unexpected(r.error());
      trashed.push_back(id);
    }
    removed.push_back(id);
  }
  if (!trashed.empty()) {
    std::string kind(t.kind);
    ctx.queued_activities.push_back(data_event(
        "delete_" + kind + "s", std::to_string(trashed.size()) + " " + kind + "(s) removed from database",
        trashed.size()));
    auto pages = trash_record_pages(ctx.db.conn, trashed, *stamp);
    if (!pages) return std::unexpected(pages.error());
    std::vector<Json> fragments;
    // Page settings are cleaned for patents only; for the other kinds the operation stores an
    // empty fragment list.
    if (t.kind == "patent") {
      auto f = clean_page_settings(ctx.db.conn, IdSet(trashed.begin(), trashed.end()), true);
      if (!f) return std::unexpected(f.error());
      fragments = std::move(*f);
    }
    // The keys themselves serve as names. The min keeps the end iterator inside the vector when
    // fewer than five were trashed.
    std::vector<std::string> names(trashed.begin(),
                                   trashed.begin() + static_cast<std::ptrdiff_t>(std::min(trashed.size(), kMaxTrashNames)));
    Json block = {{"kind", kind}, {"records", trashed}, {"pages", *pages}, {"fragments", fragments}};
    auto op = move_to_trash(ctx.db.conn, block, names, *stamp, ctx.step, ctx.agent);
    if (!op) return std::unexpected(op.error());
  }
  ctx.result = Json{{"removed", std::move(removed)}};
  return {};
}

StoreResult<void> restore_from_trash(Connection& conn, std::string_view kind, const std::vector<std::string>& ids) {
  if (ids.empty()) return {};
  const std::set<std::string> wanted(ids.begin(), ids.end());
  struct Op {
    std::string id;
    Json doc;
  };
  // The operations are all read before the first one is changed, so no UPDATE or DELETE hits the
  // table while the SELECT is still stepping through it.
  std::vector<Op> ops;
  // The row callback has no way to return an error itself, so a document that fails to parse is
  // reported through this variable.
  StoreResult<void> bad = {};
  auto r = for_each_row(conn,
                        "SELECT id, doc FROM operations WHERE doc ->> '$.trash.kind' = ?1 AND "
                        "doc ->> '$.deletedAt' IS NOT NULL ORDER BY doc ->> '$.deletedAt', id",
                        {kind}, [&](Statement& s) {
                          auto doc = parse_json(s.text(1));
                          if (!doc) bad = std::unexpected(doc.error());
                          else ops.push_back({s.text(0), std::move(*doc)});
                        });
  if (!r) return r;
  if (!bad) return bad;
  for (auto& op : ops) {
    Json& trash = op.doc["trash"];
    std::vector<std::string> records = string_items(json_member(trash, "records"));
    std::vector<std::string> matched, remaining;
    // Both lists keep the stored order: records {EP1, EP2, EP3} with EP1 wanted give matched {EP1}
    // and remaining {EP2, EP3}.
    for (auto& rec : records) (wanted.contains(rec) ? matched : remaining).push_back(rec);
    if (matched.empty()) continue;
    const Json* stamp_member = json_member(op.doc, "deletedAt");
    const std::int64_t stamp = stamp_member && stamp_member->is_number_integer() ? stamp_member->get<std::int64_t>() : 0;

    std::vector<std::string> restored_pages;
    for (const auto& rec : matched) {
      auto pages = record_pages_of(conn, rec);
      if (!pages) return std::unexpected(pages.error());
      for (const auto& p : *pages) {
        // Only a page whose deletedAt equals the operation's stamp comes back; one trashed at
        // another time stays in the trash. The row count shows whether the page was really
        // revived.
        auto n = execute_cached(conn,
                                "UPDATE pages SET doc = json_remove(doc, '$.deletedAt') WHERE id = ?1 AND "
                                "doc ->> '$.deletedAt' = ?2",
                                {std::string_view(p), stamp});
        if (!n) return std::unexpected(n.error());
        if (*n > 0) restored_pages.push_back(p);
      }
    }
    // A fragment belongs to a record when its entry points at it.
    const IdSet matched_set(matched.begin(), matched.end());
    std::vector<Json> back;
    Json kept_fragments = Json::array();
    if (const Json* fr = json_member(trash, "fragments"); fr && fr->is_array()) {
      for (const auto& f : *fr) {
        const Json* entry = json_member(f, "entry");
        if (entry && entry_points_at(matched_set, json_string_or_empty(f, "field"), *entry)) back.push_back(f);
        else kept_fragments.push_back(f);
      }
    }
    // Must follow the page updates above, because put_back_fragments passes over pages that still
    // carry deletedAt.
    if (auto p = put_back_fragments(conn, back); !p) return p;

    if (remaining.empty()) {
      if (auto d = execute_cached(conn, "DELETE FROM operations WHERE id = ?1", {std::string_view(op.id)}); !d)
        return std::unexpected(d.error());
      continue;
    }
    // Pages that were not revived stay listed, so the shrunken operation still accounts for them.
    Json kept_pages = Json::array();
    if (const Json* pg = json_member(trash, "pages"); pg && pg->is_array())
      for (const auto& p : *pg)
        if (!p.is_string() || std::find(restored_pages.begin(), restored_pages.end(), p.get<std::string>()) ==
                                  restored_pages.end())
          kept_pages.push_back(p);
    std::vector<std::string> names(remaining.begin(),
                                   remaining.begin() + static_cast<std::ptrdiff_t>(std::min(remaining.size(), kMaxTrashNames)));
    trash["records"] = remaining;
    trash["pages"] = std::move(kept_pages);
    trash["fragments"] = std::move(kept_fragments);
    trash["names"] = names;
    op.doc["label"] = trash_label(std::string(kind), names, remaining.size());
    auto text = finish_operation_doc(op.doc);
    if (!text) return std::unexpected(text.error());
    if (auto w = execute_cached(conn, "UPDATE operations SET doc = ?2 WHERE id = ?1",
                                {std::string_view(op.id), std::string_view(*text)});
        !w)
      return std::unexpected(w.error());
  }
  return {};
}

StoreResult<std::vector<std::vector<std::string>>> trashed_record_ids(Connection& conn, std::string_view kind) {
  auto groups = removed_record_groups(conn, kind);
  if (!groups) return std::unexpected(groups.error());
  std::vector<std::vector<std::string>> chunks;
  // Groups are never merged into one chunk: groups of 8001 and 1 keys give chunks of 8000, 1 and
  // 1. An empty group adds no chunk.
  for (const auto& g : *groups)
    for (std::size_t i = 0; i < g.size(); i += kTrashedIdChunk)
      chunks.emplace_back(g.begin() + static_cast<std::ptrdiff_t>(i),
                          g.begin() + static_cast<std::ptrdiff_t>(std::min(g.size(), i + kTrashedIdChunk)));
  return chunks;
}

}  // namespace zentrova::store
