/*
 * Records what was trashed together as one JSON document in the operations table. A caller first
 * asks trash_stamp for the stamp, then passes it to move_to_trash, which looks at the step's
 * newest operation again and either merges the block into it or inserts a new row. Both lookups
 * apply the same conditions, and the second also requires the stamp to match, so a different stamp
 * starts a new operation. Merging removes duplicate list items, shifts fragment indexes and
 * rebuilds the label.
 */
#include "store/localdb/trash.h"

#include <algorithm>

#include "store/localdb/doc_tests.h"
#include "store/localdb/ids.h"
#include "store/localdb/json.h"
#include "store/localdb/oplog.h"
#include "store/localdb/query.h"

namespace zentrova::store {
namespace {

// Limits only the names kept for the label; the label's count comes from the item list, which is
// not cut.
constexpr std::size_t kMaxTrashNames = 5;

// The newest operation of step ?1. Trash joins an operation only when it is
// this one: with another operation of the step after it, undo would take
// that one back first and then find the joined rows' stamp changed, or bring
// back at once rows that were trashed on either side of it.
constexpr std::string_view kLastOfStep =
    "(SELECT id, doc FROM operations WHERE doc ->> '$.step' = ?1 ORDER BY rowid DESC LIMIT 1)";

std::vector<std::string> first_names(std::vector<std::string> names) {
  if (names.size() > kMaxTrashNames) names.resize(kMaxTrashNames);
  return names;
}

std::size_t list_size(const Json& trash, std::string_view member) {
  const Json* l = json_member(trash, member);
  return l && l->is_array() ? l->size() : 0;
}

bool contains_equal(const Json& array, const Json& v) {
  return std::any_of(array.begin(), array.end(), [&](const Json& e) { return json_equal(e, v); });
}

// An item taken out of an already shortened list: count the earlier
// fragments of the same page and field at or before the running index, so the
// fragment finds its position in the original list again.
void merge_fragment(Json& existing, Json fragment) {
  std::string field = json_string_or_empty(fragment, "field");
  // Fragments of the two sorting fields skip the shift and keep the index they came with.
  if (field != "sorting" && field != "mobileSorting") {
    std::vector<std::int64_t> taken;
    for (const auto& f : existing) {
      const Json* page = json_member(f, "page");
      const Json* other_page = json_member(fragment, "page");
      const Json* f_field = json_member(f, "field");
      const Json* other_field = json_member(fragment, "field");
      auto same = [](const Json* a, const Json* b) {
        // A missing member counts as null, so two fragments that both lack a page are taken to be
        // on the same one.
        return json_equal(a ? *a : Json(nullptr), b ? *b : Json(nullptr));
      };
      if (same(page, other_page) && same(f_field, other_field)) taken.push_back(index_position(f));
    }
    // Ascending order matters because each step of the index can bring the next position within
    // reach. With 1 and 3 taken, index 2 becomes 3 and then 4; visiting 3 first would skip it and
    // stop at 3.
    std::sort(taken.begin(), taken.end());
    std::int64_t index = index_position(fragment);
    for (std::int64_t t : taken)
      if (t <= index) ++index;
    if (fragment.is_object()) fragment["index"] = index;
  }
  existing.push_back(std::move(fragment));
}

}  // namespace

std::string_view trash_list_member(std::string_view kind) {
  struct Pair {
    std::string_view kind, member;
  };
  static constexpr Pair kLists[] = {
      {"page", "pages"},     {"note", "values"},       {"file", "keys"},
      {"chart", "charts"},   {"folder", "folders"},    {"product", "products"},
      {"mapping", "values"}, {"database", "databases"}, {"attribute", "attributes"},
  };
  // The returned views point at string literals, so callers may keep them for as long as they
  // like.
  for (const auto& p : kLists)
    if (p.kind == kind) return p.member;
  return "records";
}

StoreResult<std::int64_t> trash_stamp(Connection& conn, std::string_view kind,
                                      const std::optional<std::string>& page,
                                      const std::optional<std::string>& step, std::int64_t fallback) {
  // Without a step there is nothing to join, so the database is not asked.
  if (!step) return fallback;
  // The conditions sit outside the subquery, so the newest operation is picked first and tested
  // afterwards. Inside it, they would reach past a later rename to an older trash operation. A
  // null page accepts an operation of any page.
  auto found = query_int(conn,
                         std::string("SELECT doc ->> '$.deletedAt' FROM ") + std::string(kLastOfStep) +
                             " WHERE doc ->> '$.trash.kind' = ?2 AND doc ->> '$.deletedAt' IS NOT NULL AND "
                             "doc ->> '$.finalizingAt' IS NULL AND (?3 IS NULL OR doc ->> '$.trash.page' = ?3)",
                         {std::string_view(*step), kind, sql_opt(page)});
  if (!found) return std::unexpected(found.error());
  return found->value_or(fallback);
}

StoreResult<std::string> move_to_trash(Connection& conn, const Json& block, const std::vector<std::string>& names,
                                       std::int64_t stamp, const std::optional<std::string>& step,
                                       const std::optional<std::string>& agent) {
  const std::string kind = json_string_or_empty(block, "kind");
  const std::string_view list = trash_list_member(kind);
  const Json* page_member = json_member(block, "page");
  std::optional<std::string> page;
  // A page that is not a string is treated as absent and does not narrow the match.
  if (page_member && page_member->is_string()) page = page_member->get<std::string>();

  if (step) {
    Json found = nullptr;
    std::string found_id;
    // The row callback cannot return a failure through for_each_row, so a parse error is carried
    // out in this variable.
    StoreResult<void> bad = {};
    auto r = for_each_row(conn,
                          std::string("SELECT id, doc FROM ") + std::string(kLastOfStep) +
                              " WHERE doc ->> '$.trash.kind' = ?2 AND doc ->> '$.deletedAt' = ?3 AND "
                              "doc ->> '$.finalizingAt' IS NULL AND (?4 IS NULL OR doc ->> '$.trash.page' = ?4)",
                          {std::string_view(*step), std::string_view(kind), stamp, sql_opt(page)},
                          [&](Statement& s) {
                            found_id = s.text(0);
                            auto doc = parse_json(s.text(1));
                            if (doc) found = std::move(*doc);
                            else bad = std::unexpected(doc.error());
                          });
    if (!r) return std::unexpected(r.error());
    if (!bad) return std::unexpected(bad.error());
    // No matching row leaves this null, and control falls through to the insert below.
    if (found.is_object()) {
      Json& trash = found["trash"];
      if (!trash.is_object()) trash = Json::object();
      for (auto it = block.begin(); block.is_object() && it != block.end(); ++it) {
        // Scalars such as the kind keep their stored values. Names are skipped here because they
        // are joined and cut separately below.
        if (!it->is_array() || it.key() == "names") continue;
        Json& target = trash[it.key()];
        if (!target.is_array()) target = Json::array();
        for (const auto& e : *it) {
          if (it.key() == "fragments") merge_fragment(target, e);
          else if (!contains_equal(target, e)) target.push_back(e);
        }
      }
      std::vector<std::string> all = string_items(json_member(trash, "names"));
      all.insert(all.end(), names.begin(), names.end());
      // Earlier names come first, so once five are stored later ones are dropped.
      all = first_names(std::move(all));
      trash["names"] = all;
      // Counted after the merge, so the label covers both batches: seven notes plus one more gives
      // eight. The stored deletedAt needs no change, as the lookup required it to equal the stamp.
      found["label"] = trash_label(kind, all, list_size(trash, list));
      auto text = finish_operation_doc(found);
      if (!text) return std::unexpected(text.error());
      // Updating in place keeps the row's rowid, and with it the operation's place in the step's
      // order.
      auto w = execute_cached(conn, "UPDATE operations SET doc = ?2 WHERE id = ?1",
                              {std::string_view(found_id), std::string_view(*text)});
      if (!w) return std::unexpected(w.error());
      return found_id;
    }
  }

  Json trash = block.is_object() ? block : Json::object();
  std::vector<std::string> kept = first_names(names);
  trash["names"] = kept;
  Json doc = Json::object();
  std::string id = new_local_id();
  doc["_id"] = id;
  doc["changedAt"] = stamp;
  doc["label"] = trash_label(kind, kept, list_size(trash, list));
  doc["images"] = Json::array();
  doc["docs"] = Json::array();
  // Moved only now because the label above still had to count the list inside it.
  doc["trash"] = std::move(trash);
  doc["deletedAt"] = stamp;
  // The lookups match on the step member, so an operation stored without one is never grown later.
  if (step) {
    doc["step"] = *step;
    doc["state"] = "done";
    doc["stackedAt"] = stamp;
  }
  if (agent) doc["agent"] = *agent;
  auto text = finish_operation_doc(doc);
  if (!text) return std::unexpected(text.error());
  auto w = execute_cached(conn, "INSERT INTO operations (id, doc) VALUES (?1, ?2)",
                          {std::string_view(id), std::string_view(*text)});
  if (!w) return std::unexpected(w.error());
  return id;
}

}  // namespace zentrova::store
