/*
 * Folds the journal of row changes into a single operation document that undo and redo can work
 * from, and supplies the step names, times, sizes and trash labels that go with such documents.
 * The journal is read in order and reduced to one before and after per row, then emptied; changes
 * that cancel out are dropped and the rest is inserted into operations. All statements run on the
 * caller's connection and no transaction is opened here, so keeping the steps together is up to
 * the caller.
 */
#include "store/localdb/oplog.h"

#include <map>
#include <utility>

#include "store/localdb/ids.h"
#include "store/localdb/json.h"

namespace zentrova::store {
namespace {

// Rows of these tables are treated apart below: null members are stripped, trashing is skipped,
// and they do not count towards the item limit.
bool is_row_table(std::string_view t) { return t == "patents" || t == "papers" || t == "standards"; }

// Strips top-level nulls only. Afterwards contains("deletedAt") is true just for a row that really
// has a stamp.
void drop_null_members(Json& image) {
  if (!image.is_object()) return;
  for (auto it = image.begin(); it != image.end();) {
    // erase returns the next position; advancing the erased iterator would be undefined.
    if (it->is_null()) it = image.erase(it);
    else ++it;
  }
}

// Equal in every member except updated_at and deletedAt, under strict equality.
bool same_but_bookkeeping(const Json& a, const Json& b) {
  auto ignored = [](const std::string& k) { return k == "updated_at" || k == "deletedAt"; };
  for (auto it = a.begin(); it != a.end(); ++it) {
    if (ignored(it.key())) continue;
    auto other = b.find(it.key());
    if (other == b.end() || !json_equal(*it, *other)) return false;
  }
  // The first loop has compared all shared members, so this one only looks for members that b has
  // and a lacks.
  for (auto it = b.begin(); it != b.end(); ++it) {
    if (!ignored(it.key()) && a.find(it.key()) == a.end()) return false;
  }
  return true;
}

StoreResult<Json> parse_or_null(const std::optional<std::string>& text) {
  // No text means the row did not exist on that side, which the image keeps as a JSON null.
  if (!text) return Json(nullptr);
  return parse_json(*text);
}

// Net change of one row: before comes from its first journal entry, after from its last. An empty
// side means there was no row.
struct Pair {
  std::string table;
  std::string id;
  std::optional<std::string> before;
  std::optional<std::string> after;
};

Json member_or_null(const Json& obj, const char* key) {
  const Json* m = json_member(obj, key);
  return m ? *m : Json(nullptr);
}

}  // namespace

// Finds a step name under which nothing is undone, so new work does not join an undone step. If s
// has an undone operation changed at 50, s~50 is tried next; if that has one changed at 80,
// s~50~80 follows.
StoreResult<std::string> derive_operation_step(Connection& conn, std::string_view step) {
  std::string s(step);
  for (;;) {
    auto newest = query_int(conn,
                            "SELECT MAX(doc ->> '$.changedAt') FROM operations "
                            "WHERE doc ->> '$.step' = ?1 AND doc ->> '$.state' = 'undone'",
                            {std::string_view(s)});
    if (!newest) return std::unexpected(newest.error());
    // MAX over no rows is NULL, which arrives as an empty optional and ends the search.
    if (!*newest) return s;
    s += "~" + std::to_string(**newest);
  }
}

// Keeps stackedAt rising even if the clock stalls or goes back: with 100 on top, a now of 100
// gives 101, while a now of 250 is used as it is.
StoreResult<std::int64_t> operation_time(Connection& conn, std::int64_t now) {
  auto top = query_int(conn,
                       "SELECT MAX(doc ->> '$.stackedAt') FROM operations WHERE doc ->> '$.stackedAt' IS NOT NULL",
                       {});
  if (!top) return std::unexpected(top.error());
  if (*top && **top + 1 > now) return **top + 1;
  return now;
}

StoreResult<std::int64_t> count_step_operations(Connection& conn, std::string_view step) {
  auto n = query_int(conn, "SELECT COUNT(*) FROM operations WHERE doc ->> '$.step' = ?1", {step});
  if (!n) return std::unexpected(n.error());
  return n->value_or(0);
}

StoreResult<void> clear_journal(Connection& conn) {
  auto r = execute_cached(conn, "DELETE FROM journal", {});
  if (!r) return std::unexpected(r.error());
  return {};
}

StoreResult<std::string> finish_operation_doc(Json& doc) {
  // The size is measured with a 0 in its own place, so it does not count its own digits: a text of
  // 1234 bytes stores 1234 and ends up three bytes longer.
  doc["size"] = 0;
  auto probe = canonical_json_text(doc);
  if (!probe) return probe;
  doc["size"] = static_cast<std::int64_t>(probe->size());
  return canonical_json_text(doc);
}

// Writes at most one operation for the whole journal, and none if nothing worth undoing is left.
StoreResult<void> record_operation_from_journal(Connection& conn, std::string_view step,
                                                const std::optional<std::string>& agent, std::int64_t time) {
  std::vector<Pair> pairs;
  std::map<std::pair<std::string, std::string>, std::size_t> index;
  Json docs = Json::array();
  bool snapshot_rewritten = false;
  // Starts as success. The callback returns nothing and so cannot pass on a parse failure; the
  // first one is kept here and returned after the loop.
  StoreResult<void> bad_image;
  // The order by seq matters: the folding below takes the first before and the last after it
  // meets.
  auto read = for_each_row(conn, "SELECT tbl, id, before, after FROM journal ORDER BY seq", {},
                           [&](Statement& s) {
                             std::string table = s.text(0);
                             std::string id = s.text(1);
                             auto before = s.opt_text(2);
                             auto after = s.opt_text(3);
                             if (table == "snapshots") {
                               // A plain insert has just an after side. A snapshot that was
                               // replaced or deleted cannot be brought back by its version, so the
                               // whole operation is marked as overflow.
                               if (before || !after) {
                                 snapshot_rewritten = true;
                                 return;
                               }
                               auto image = parse_json(*after);
                               if (!image) {
                                 if (bad_image) bad_image = std::unexpected(image.error());
                                 return;
                               }
                               // Only the key and version numbers are kept, not the content, which
                               // stays in the snapshots table.
                               Json v = Json::object();
                               v["key"] = id;
                               v["version"] = member_or_null(*image, "version");
                               v["from"] = member_or_null(*image, "from");
                               v["head"] = member_or_null(*image, "head");
                               docs.push_back(std::move(v));
                               return;
                             }
                             auto key = std::make_pair(table, id);
                             auto it = index.find(key);
                             if (it == index.end()) {
                               // Stores a position, not a pointer, because pairs may reallocate as
                               // it grows.
                               index.emplace(key, pairs.size());
                               pairs.push_back({std::move(table), std::move(id), std::move(before), std::move(after)});
                             } else {
                               // The first before is left alone: changes A to B and B to C fold
                               // into A to C.
                               pairs[it->second].after = std::move(after);
                             }
                           });
  if (!read) return read;
  if (!bad_image) return bad_image;
  // Emptied before any early return for lack of changes, so these entries cannot leak into the
  // next operation.
  if (auto r = clear_journal(conn); !r) return r;

  Json images = Json::array();
  std::int64_t bytes = 0;
  std::int64_t countable = static_cast<std::int64_t>(docs.size());
  for (const auto& p : pairs) {
    // The row was both created and deleted within this journal.
    if (!p.before && !p.after) continue;
    if (p.before && p.after && *p.before == *p.after) continue;
    auto before = parse_or_null(p.before);
    if (!before) return std::unexpected(before.error());
    auto after = parse_or_null(p.after);
    if (!after) return std::unexpected(after.error());
    const bool row_table = is_row_table(p.table);
    if (row_table) {
      drop_null_members(*before);
      drop_null_members(*after);
      // Moves to the trash and deletions are recorded by the trash itself.
      if (!after->is_object() || after->contains("deletedAt")) continue;
    } else if (before->is_object() && after->is_object() && same_but_bookkeeping(*before, *after)) {
      continue;
    }
    Json image = Json::object();
    image["table"] = p.table;
    image["id"] = p.id;
    image["before"] = std::move(*before);
    image["after"] = std::move(*after);
    images.push_back(std::move(image));
    // Counts the raw journal text, before nulls were stripped, and includes the row tables that
    // the item count leaves out.
    bytes += static_cast<std::int64_t>((p.before ? p.before->size() : 0) + (p.after ? p.after->size() : 0));
    if (!row_table) ++countable;
  }
  // A rewritten snapshot alone still needs an operation, to mark that this step cannot be undone
  // from its images.
  if (images.empty() && docs.empty() && !snapshot_rewritten) return {};

  auto n = count_step_operations(conn, step);
  if (!n) return std::unexpected(n.error());
  // Counted before the insert, so a step that has reached its limit still gets this operation, but
  // as overflow.
  const bool overflow = countable > kMaxOperationItems || *n >= kMaxStepOperations ||
                        bytes > kMaxOperationBytes || snapshot_rewritten;
  if (overflow) {
    // An overflowing operation keeps its place in the step without images or docs; a partial set
    // would undo only part of the change.
    images = Json::array();
    docs = Json::array();
  }
  Json doc = Json::object();
  std::string id = new_local_id();
  doc["_id"] = id;
  doc["step"] = std::string(step);
  doc["state"] = "done";
  doc["stackedAt"] = time;
  doc["changedAt"] = time;
  doc["label"] = "";
  doc["images"] = std::move(images);
  doc["docs"] = std::move(docs);
  if (agent) doc["agent"] = *agent;
  if (overflow) doc["overflow"] = true;
  auto text = finish_operation_doc(doc);
  if (!text) return std::unexpected(text.error());
  auto r = execute_cached(conn, "INSERT INTO operations (id, doc) VALUES (?1, ?2)",
                          {std::string_view(id), std::string_view(*text)});
  if (!r) return std::unexpected(r.error());
  return {};
}

// Count, not the number of names, picks the form: one page named Plan gives "Delete page Plan",
// one chart gives "Delete chart", and three charts give "Delete 3 charts".
std::string trash_label(std::string_view kind, const std::vector<std::string>& names, std::size_t count) {
  struct Words {
    std::string_view kind, single;
    bool named;
    std::string_view plural, verb;
  };
  static constexpr Words kWords[] = {
      {"page", "Delete page", true, "pages", "Delete"},
      {"file", "Delete file", true, "files", "Delete"},
      {"note", "Delete note", false, "notes", "Delete"},
      {"chart", "Delete chart", false, "charts", "Delete"},
      {"paper", "Remove paper", true, "papers", "Remove"},
      {"folder", "Delete folder", true, "folders", "Delete"},
      {"product", "Delete product", true, "products", "Delete"},
      {"mapping", "Delete claim chart", false, "claim charts", "Delete"},
      {"database", "Delete database", true, "databases", "Delete"},
      {"standard", "Remove standard", true, "standards", "Remove"},
      {"attribute", "Delete attribute", true, "attributes", "Delete"},
      {"patent", "Remove patent", true, "patents", "Remove"},
  };
  Words w{kind, "Remove patent", true, "patents", "Delete"};
  for (const auto& k : kWords)
    if (k.kind == kind) w = k;
  if (count == 1) {
    std::string label(w.single);
    // Without a usable first name the label falls back to the bare phrase, with no trailing space.
    if (w.named && !names.empty() && !names.front().empty()) label += " " + names.front();
    return label;
  }
  return std::string(w.verb) + " " + std::to_string(count) + " " + std::string(w.plural);
}

}  // namespace zentrova::store
