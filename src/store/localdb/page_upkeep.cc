/*
 * Keeps pages consistent when the things they refer to go away. clean_page_settings loads every
 * page, lets strip_settings_entries take out the entries that point at the given ids, writes back
 * the changed pages and returns the removed pieces as fragments with their page, field and
 * position. trash_record_pages handles pages that show a single record, stamping them as deleted
 * and not editing them.
 */
#include "store/localdb/page_upkeep.h"

#include <algorithm>

#include "store/localdb/database.h"
#include "store/localdb/json.h"
#include "store/localdb/query.h"
#include "store/localdb/rows.h"

namespace zentrova::store {
namespace {

// Applied only when the caller asks for ranking, after the sort, so the fragments of the highest
// field rank are dropped first.
constexpr std::size_t kMaxFragments = 4000;

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "{publication}-claim-{n}" with an optional "-combined": the publication
// when the text has that shape, else empty.
std::string_view claim_column_publication(std::string_view id) {
  // "EP1234-claim-12-combined" splits into "EP1234" and "12" once the suffix is gone. The result
  // is a view into id, so it must not outlive that text.
  auto at = id.find("-claim-");
  if (at == std::string_view::npos) return {};
  std::string_view prefix = id.substr(0, at);
  std::string_view rest = id.substr(at + 7);
  constexpr std::string_view kCombined = "-combined";
  if (rest.size() >= kCombined.size() && rest.ends_with(kCombined)) rest.remove_suffix(kCombined.size());
  // A publication has 3 to 22 characters, starts with two capital letters and goes on with
  // capitals or digits.
  if (prefix.size() < 3 || prefix.size() > 22 || !is_upper(prefix[0]) || !is_upper(prefix[1])) return {};
  if (!std::all_of(prefix.begin() + 2, prefix.end(), [](char c) { return is_upper(c) || is_digit(c); })) return {};
  // The claim number runs from 1 to 9999 without leading zeros, so "0" and "012" are refused.
  if (rest.empty() || rest.size() > 4 || rest[0] == '0' || !std::all_of(rest.begin(), rest.end(), is_digit))
    return {};
  return prefix;
}

}  // namespace

// The name of the reference key depends on the field: "columnId" in filters, "attribute" in
// sorting, "id" in column lists. A claim column also matches through its publication, so the id
// "EP1234" catches "EP1234-claim-12".
bool entry_points_at(const IdSet& ids, std::string_view field, const Json& entry) {
  std::string_view key = "id";
  if (field == "filters" || field == "mobileFilters") key = "columnId";
  else if (field == "sorting" || field == "mobileSorting") key = "attribute";
  const Json* m = json_member(entry, key);
  if (!m || !m->is_string()) return false;
  const std::string& id = m->get_ref<const std::string&>();
  if (ids.contains(id)) return true;
  std::string_view pub = claim_column_publication(id);
  return !pub.empty() && ids.contains(pub);
}

// Works on a copy and leaves the caller's settings untouched. An empty fragment list means nothing
// matched, which clean_page_settings uses to skip the write.
std::pair<Json, std::vector<Json>> strip_settings_entries(const Json& settings, std::string_view page,
                                                          const IdSet& ids) {
  std::vector<Json> fragments;
  if (!settings.is_object()) return {settings, fragments};
  Json out = settings;
  auto fragment = [&](std::string_view field, std::int64_t index, const Json& entry) {
    Json f = Json::object();
    f["page"] = std::string(page);
    f["field"] = std::string(field);
    f["index"] = index;
    f["entry"] = entry;
    fragments.push_back(std::move(f));
  };
  for (std::string_view field : {"columns", "mobileColumns", "filters", "mobileFilters"}) {
    const Json* list = json_member(settings, field);
    if (!list || !list->is_array()) continue;
    Json kept = Json::array();
    bool removed = false;
    for (std::size_t i = 0; i < list->size(); ++i) {
      const Json& e = (*list)[i];
      if (entry_points_at(ids, field, e)) {
        // The index is the position in the original list, not in the shortened one: removing a and
        // c from [a, b, c] records 0 and 2.
        fragment(field, static_cast<std::int64_t>(i), e);
        removed = true;
      } else {
        kept.push_back(e);
      }
    }
    if (removed) out[std::string(field)] = std::move(kept);
  }
  for (std::string_view field : {"sorting", "mobileSorting"}) {
    const Json* s = json_member(settings, field);
    // Sorting is one entry and not a list, so a match removes the whole field and is recorded with
    // index 0.
    if (!s || !entry_points_at(ids, field, *s)) continue;
    fragment(field, 0, *s);
    out.erase(std::string(field));
  }
  return {std::move(out), std::move(fragments)};
}

StoreResult<std::vector<Json>> clean_page_settings(Connection& conn, const IdSet& ids, bool rank_and_cap) {
  std::vector<Json> result;
  if (ids.empty()) return result;
  auto pages = query_docs(conn, "SELECT doc FROM pages", {});
  if (!pages) return std::unexpected(pages.error());
  std::vector<Json> docs;
  if (pages->is_array()) docs.assign(pages->begin(), pages->end());
  // Fixes the order in which pages contribute fragments, so the result follows creation time and
  // not the table's row order.
  std::stable_sort(docs.begin(), docs.end(), compare_by_creation_time);

  // The flag is read first so that the value found here can be put back after the page writes,
  // even if it was already 0.
  auto enabled = query_int(conn, "SELECT enabled FROM tracking", {});
  if (!enabled) return std::unexpected(enabled.error());
  if (auto r = execute_cached(conn, "UPDATE tracking SET enabled = 0", {}); !r) return std::unexpected(r.error());
  for (auto& doc : docs) {
    // A deletedAt key is enough to skip the page, whatever its value.
    if (!doc.is_object() || json_string_or_empty(doc, "type") != "table" || doc.contains("deletedAt")) continue;
    const Json* settings = json_member(doc, "settings");
    if (!settings || !settings->is_object()) continue;
    std::string id = json_string_or_empty(doc, "_id");
    auto [stripped, fragments] = strip_settings_entries(*settings, id, ids);
    if (fragments.empty()) continue;
    doc["settings"] = std::move(stripped);
    if (auto w = write_doc(conn, "pages", id, doc); !w) return std::unexpected(w.error());
    for (auto& f : fragments) result.push_back(std::move(f));
  }
  if (auto r = execute_cached(conn, "UPDATE tracking SET enabled = ?1", {sql_opt(*enabled)}); !r)
    return std::unexpected(r.error());
  if (rank_and_cap && !result.empty()) {
    // Being stable, the sort keeps fragments of equal rank in page order and, within a page, in
    // index order.
    std::stable_sort(result.begin(), result.end(),
                     [](const Json& a, const Json& b) { return settings_field_rank(a) < settings_field_rank(b); });
    if (result.size() > kMaxFragments) result.resize(kMaxFragments);
  }
  return result;
}

// Pages already deleted are returned as well, since the query does not look at deletedAt.
StoreResult<std::vector<std::string>> record_pages_of(Connection& conn, std::string_view record) {
  std::vector<std::string> ids;
  auto r = for_each_row(conn,
                        "SELECT id FROM pages WHERE doc ->> '$.type' = 'record' AND doc ->> '$.settings.record' = ?1",
                        {record}, [&](Statement& s) { ids.push_back(s.text(0)); });
  if (!r) return std::unexpected(r.error());
  return ids;
}

StoreResult<std::vector<std::string>> trash_record_pages(Connection& conn, const std::vector<std::string>& records,
                                                         std::int64_t stamp) {
  std::vector<std::string> trashed;
  for (const auto& record : records) {
    auto pages = record_pages_of(conn, record);
    if (!pages) return std::unexpected(pages.error());
    // The ids were collected before this loop, so no query is still reading pages while they are
    // being changed.
    for (const auto& page : *pages) {
      auto stamped = stamp_doc_deleted(conn, "pages", page, stamp);
      if (!stamped) return std::unexpected(stamped.error());
      // Lists just the pages this call stamped, leaving out any for which stamp_doc_deleted
      // reported no change.
      if (*stamped) trashed.push_back(page);
    }
  }
  return trashed;
}

}  // namespace zentrova::store
