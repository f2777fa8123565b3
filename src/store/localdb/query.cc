/*
 * Answers read queries on a local database by name, either as a JSON value or as compact JSON
 * text. run_local_query tries the names handled here first, then offers the name to the values,
 * oplog and media groups in turn, and reports an error if none takes it. run_local_query_text
 * writes lists of documents and of record keys straight from the rows and sends other names
 * through run_local_query. Both share the helpers that choose the SQL, which keeps the two answers
 * alike. The parameter readers and the document orderings at the end touch no database.
 */
#include "store/localdb/query.h"

#include <cmath>
#include <compare>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "store/localdb/columns.h"
#include "store/localdb/json.h"
#include "store/localdb/rows.h"
#include "store/localdb/oplog_queries.h"
#include "store/localdb/queries_media.h"
#include "store/localdb/values_queries.h"

namespace zentrova::store {
namespace {

// Removed-key lists travel in chunks of at most this many keys.
constexpr std::size_t kManifestChunk = 8000;

// A number as a signed 64-bit integer: truncated toward zero, NaN as 0,
// saturated to the range.
std::int64_t saturating_int(const Json& v) {
  // This test must come before the next one, because is_number_integer() is also true for unsigned
  // values. 18446744073709551615, for instance, would otherwise be read as signed and turn
  // negative.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  double d = v.get<double>();
  if (std::isnan(d)) return 0;
  // As a double this constant rounds up to 2^63, one past the largest signed value, so equality
  // must saturate too. Casting an out-of-range double to an integer is undefined behaviour, hence
  // both bounds are tested before the cast.
  if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

// The queries that list stored documents as they are, without arguments.
std::optional<std::string_view> doc_list_sql(std::string_view name) {
  // `IS NULL` sorts as 0 before 1, so pages with an order come first, ascending, and the rest
  // follow by latest update. Orders 2048 and 1024 with updates 5 and 9 give 1024, 2048, 9, 5. The
  // charts and products lists promise no order.
  if (name == "pages_by_db")
    return "SELECT doc FROM pages ORDER BY doc ->> '$.order' IS NULL, doc ->> '$.order', doc ->> '$.updated_at' DESC";
  if (name == "charts_all") return "SELECT doc FROM charts";
  if (name == "products_by_db") return "SELECT doc FROM products";
  return std::nullopt;
}

// Passes an error on and turns an empty list into null. It returns the last element, which is the
// sole one as long as the query is limited to one row.
StoreResult<Json> first_or_null(StoreResult<Json> list) {
  if (!list) return list;
  if (list->empty()) return Json(nullptr);
  return list->back();
}

// Keeps two cases apart: an absent argument is an error, while an id without a row is a null
// answer.
StoreResult<Json> doc_by_id(Connection& conn, std::string_view table, const Json& params, const char* key) {
  auto id = string_arg(params, key);
  if (!id) return std::unexpected(id.error());
  auto doc = read_doc(conn, table, *id);
  if (!doc) return std::unexpected(doc.error());
  return *doc ? std::move(**doc) : Json(nullptr);
}

StoreResult<Json> string_column(Connection& conn, std::string_view sql) {
  Json out = Json::array();
  auto r = for_each_row(conn, sql, {}, [&](Statement& s) { out.push_back(s.text(0)); });
  if (!r) return std::unexpected(r.error());
  return out;
}

// An absent or non-string `object` becomes "none", which matches no kind and so ends up in the
// error text of record_keys_sql.
std::string kind_text(const Json& params) {
  const Json* o = json_member(params, "object");
  return o && o->is_string() ? o->get<std::string>() : std::string("none");
}

// Both entry points ask this before calling record_keys_sql, whose else branch takes any name but
// records_list for records_pending.
bool lists_record_keys(std::string_view name) { return name == "records_list" || name == "records_pending"; }

// The SELECT of records_list or records_pending for the kind the arguments name.
StoreResult<std::string_view> record_keys_sql(std::string_view name, const Json& params) {
  std::string kind = kind_text(params);
  // The returned views point at string literals, so they outlive the call. Patents have no pending
  // list: asking for one falls through to the error.
  if (name == "records_list") {
    if (kind == "patent") return "SELECT pub FROM patents WHERE deletedAt IS NULL ORDER BY seq";
    if (kind == "paper") return "SELECT id FROM papers WHERE deletedAt IS NULL ORDER BY seq";
    if (kind == "standard") return "SELECT id FROM standards WHERE deletedAt IS NULL ORDER BY seq";
  } else {
    if (kind == "paper") return "SELECT id FROM papers WHERE corpus = 'pending' ORDER BY seq";
    if (kind == "standard") return "SELECT id FROM standards WHERE corpus = 'pending' ORDER BY seq";
  }
  return io_error("unknown record kind: " + kind);
}

// Cuts one group into chunks and never mixes groups: 8,001 keys give chunks of 8,000 and 1. An
// empty group adds no chunk.
void add_chunks(Json& removed, const std::vector<std::string>& group) {
  for (std::size_t i = 0; i < group.size(); i += kManifestChunk) {
    Json chunk = Json::array();
    for (std::size_t j = i; j < group.size() && j < i + kManifestChunk; ++j) chunk.push_back(group[j]);
    removed.push_back(std::move(chunk));
  }
}

}  // namespace

// Works in two passes. The first reads the trash operations and notes each key they list; the
// second walks the rows flagged deleted and keeps the keys not noted. The order matters, since
// `listed` must be complete before the second pass consults it.
StoreResult<std::vector<std::vector<std::string>>> removed_record_groups(Connection& conn, std::string_view kind) {
  std::set<std::string> listed;
  // The row callback returns nothing and so cannot report a failure itself. The first error is
  // parked here and checked after the loop.
  StoreResult<void> bad = {};
  std::vector<std::vector<std::string>> groups;
  auto r = for_each_row(conn,
                        "SELECT doc ->> '$.trash.records' FROM operations\n"
                        "WHERE doc ->> '$.trash.kind' = ?1 AND doc ->> '$.deletedAt' IS NOT NULL\n"
                        "ORDER BY doc ->> '$.deletedAt', rowid",
                        {kind}, [&](Statement& row) {
                          std::vector<std::string> group;
                          // An operation without records still contributes an empty group.
                          if (!row.is_null(0)) {
                            // `->>` yields an array as its JSON text, which is parsed again here.
                            // A plain string such as "EP1" arrives without its quotes and fails
                            // the parse.
                            auto keys = parse_json(row.text(0));
                            if (!keys || !keys->is_array()) {
                              if (bad) bad = io_error(keys ? "trash records are not an array of keys" : keys.error().message);
                              return;
                            }
                            for (const auto& k : *keys) {
                              if (!k.is_string()) {
                                if (bad) bad = io_error("trash records are not an array of keys");
                                return;
                              }
                              group.push_back(k.get<std::string>());
                              listed.insert(group.back());
                            }
                          }
                          groups.push_back(std::move(group));
                        });
  if (!r) return std::unexpected(r.error());
  if (!bad) return std::unexpected(bad.error());
  // Any kind other than patent and paper reads the standards table, so callers must pass a valid
  // kind.
  const char* rest_sql = kind == "patent"  ? "SELECT pub FROM patents WHERE deletedAt IS NOT NULL ORDER BY seq"
                         : kind == "paper" ? "SELECT id FROM papers WHERE deletedAt IS NOT NULL ORDER BY seq"
                                           : "SELECT id FROM standards WHERE deletedAt IS NOT NULL ORDER BY seq";
  std::vector<std::string> rest;
  r = for_each_row(conn, rest_sql, {}, [&](Statement& row) {
    std::string key = row.text(0);
    if (!listed.contains(key)) rest.push_back(std::move(key));
  });
  if (!r) return std::unexpected(r.error());
  // Added even when empty, so the last group is always the one of rows without an operation.
  groups.push_back(std::move(rest));
  return groups;
}

namespace {

// Builds the export manifest from the first database row: its version for the kind, one entry per
// column file, and the removed keys in chunks.
StoreResult<Json> manifest(Connection& conn, const Json& params) {
  const Json* o = json_member(params, "object");
  std::string_view kind = "patent";
  // Any other value, or none, leaves the kind at "patent". The view points into `params`, which
  // outlives it.
  if (o && o->is_string() && (*o == "paper" || *o == "standard")) kind = o->get_ref<const std::string&>();

  // `kind` can only be one of three fixed words here, so joining it into the SQL yields at most
  // three cached statements. A missing version reads as 0.
  const std::string version_sql = "SELECT id, COALESCE(doc -> 'metadata' -> 'export_versions' ->> '" +
                                  std::string(kind) + "', 0) FROM databases";
  auto stmt = conn.cached(version_sql);
  if (!stmt) return std::unexpected(stmt.error());
  Statement& s = **stmt;
  if (auto b = s.bind_all({}); !b) return std::unexpected(b.error());
  auto row = s.step();
  if (!row) return std::unexpected(row.error());
  // The statement is cached and will be used again, so the paths after a successful step reset it
  // before leaving.
  if (!*row) {
    s.reset();
    return std::unexpected(StoreError::sqlite("Query returned no rows"));
  }
  // A version stored as text, such as "7", is refused here instead of being converted silently.
  if (s.column_type(1) != SQLITE_INTEGER) {
    s.reset();
    return std::unexpected(StoreError::sqlite("invalid column type at index 1, expected an integer"));
  }
  // Copied into an owned string, because column text does not survive the reset below.
  const std::string database_id = s.text(0);
  const std::int64_t version = s.int64(1);
  s.reset();

  auto groups = removed_record_groups(conn, kind);
  if (!groups) return std::unexpected(groups.error());
  Json removed = Json::array();
  for (const auto& g : *groups) add_chunks(removed, g);

  Json entries = Json::array();
  // Version 0 means no export to point at, so the entries stay an empty array while the removed
  // keys are still reported.
  if (version != 0) {
    auto entry = [&](std::string_view prefix, std::string_view attribute) {
      Json e = Json::object();
      e["attribute"] = std::string(attribute);
      e["key"] = local_column_key(prefix, version, attribute);
      e["url"] = nullptr;
      entries.push_back(std::move(e));
    };
    // Patent keys use the bare database id, other kinds append their name: database "d" gives
    // "local/d/7/index" for patents at version 7 and "local/d_paper/2/index" for papers at version
    // 2.
    if (kind == "patent") {
      entry(database_id, "index");
      for (auto name : kIndexColumnNames) entry(database_id, name);
    } else {
      const std::string prefix = database_id + "_" + std::string(kind);
      entry(prefix, "index");
      if (kind == "paper")
        for (auto name : kPaperColumnNames) entry(prefix, name);
      else
        for (auto name : kStandardColumnNames) entry(prefix, name);
    }
  }
  Json out = Json::object();
  out["exportVersion"] = version;
  out["entries"] = std::move(entries);
  out["removed"] = std::move(removed);
  return out;
}

// The query text goes into the LIKE pattern as it is, so `%` and `_` in it act as wildcards and
// ASCII case is ignored. An empty query gives "%%", which matches any product with a name; one
// without a name is NULL and never matches.
StoreResult<Json> products_search(Connection& conn, const Json& params) {
  std::string pattern = "%" + json_string_or_empty(params, "query") + "%";
  return query_docs(conn,
                    "SELECT doc FROM products WHERE doc ->> 'name' LIKE ?1 AND doc ->> '$.deletedAt' IS NULL LIMIT 20",
                    {std::string_view(pattern)});
}

}  // namespace

// 3.0 is stored as a floating-point number and is refused although its value is whole. An unsigned
// value above the signed maximum is refused too, not wrapped or saturated.
std::optional<std::int64_t> int_param(const Json& params, std::string_view key) {
  const Json* v = json_member(params, key);
  if (!v || !v->is_number_integer()) return std::nullopt;
  if (v->is_number_unsigned() &&
      v->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::nullopt;
  return v->get<std::int64_t>();
}

std::int64_t limit_param(const Json& params, std::string_view key, std::int64_t fallback) {
  auto v = int_param(params, key);
  if (!v) return fallback;
  // Tests against 2, not 1, which gives the same result: 0, 1 and negatives all become 1. The
  // fallback above is returned without clamping.
  return *v < 2 ? 1 : *v > 100 ? 100 : *v;
}

std::int64_t offset_param(const Json& params, std::string_view key) {
  auto v = int_param(params, key);
  return v && *v > 0 ? *v : 0;
}

// Documents without a numeric time count as minus infinity and sort first. strong_order puts even
// NaN in a fixed place, which a sort needs from its comparison; equal times are settled by id.
bool compare_by_creation_time(const Json& a, const Json& b) {
  auto time = [](const Json& d) {
    const Json* t = json_member(d, "_creationTime");
    return t && t->is_number() ? t->get<double>() : -std::numeric_limits<double>::infinity();
  };
  auto order = std::strong_order(time(a), time(b));
  if (order != 0) return order < 0;
  return json_string_or_empty(a, "_id") < json_string_or_empty(b, "_id");
}

// Documents with a numeric order come before those without. Orders are compared as truncated
// integers, so 2 and 2.9 tie and a stable sort leaves them as they were. Without an order the
// later `updated_at` wins, a missing one counting as 0.
bool compare_by_order(const Json& a, const Json& b) {
  const Json* oa = json_member(a, "order");
  const Json* ob = json_member(b, "order");
  const bool na = oa && oa->is_number();
  const bool nb = ob && ob->is_number();
  if (na != nb) return na;
  if (na) return saturating_int(*oa) < saturating_int(*ob);
  auto updated = [](const Json& d) {
    auto v = int_param(d, "updated_at");
    return v.value_or(0);
  };
  return updated(a) > updated(b);
}

// Lower ranks come first; an unknown or missing field ranks last. The desktop and mobile variants
// of a field share a rank, so a stable sort keeps their relative order.
int settings_field_rank(const Json& entry) {
  std::string field = json_string_or_empty(entry, "field");
  if (field == "sorting" || field == "mobileSorting") return 0;
  if (field == "filters" || field == "mobileFilters") return 1;
  if (field == "columns") return 2;
  return 3;
}

std::int64_t index_position(const Json& doc) {
  const Json* i = json_member(doc, "index");
  return i && i->is_number() ? saturating_int(*i) : 0;
}

StoreResult<Json> run_local_query(LocalDb& db, std::string_view name, const Json& params_in) {
  Connection& conn = db.conn;
  static const Json kNoParams = Json::object();
  // Anything but an object is replaced by an empty one, so null or an array behaves like a call
  // without arguments. The static object gives the reference something that outlives the call.
  const Json& params = params_in.is_object() ? params_in : kNoParams;
  if (name == "page_get") return doc_by_id(conn, "pages", params, "page");
  if (auto sql = doc_list_sql(name)) return query_docs(conn, *sql, {});
  if (name == "charts_by_page") {
    auto page = string_arg(params, "page");
    if (!page) return std::unexpected(page.error());
    return query_docs(conn, "SELECT doc FROM charts WHERE page = ?1", {*page});
  }
  if (name == "database_get") return first_or_null(query_docs(conn, "SELECT doc FROM databases LIMIT 1", {}));
  if (name == "product_get") return doc_by_id(conn, "products", params, "product");
  if (name == "products_search") return products_search(conn, params);
  if (lists_record_keys(name)) {
    auto sql = record_keys_sql(name, params);
    if (!sql) return std::unexpected(sql.error());
    return string_column(conn, *sql);
  }
  if (name == "manifest") return manifest(conn, params);
  // Each group returns an empty optional for a name it does not know. A known name that failed is
  // a filled optional holding the error, so the search stops there and the error is passed on.
  if (auto values = run_values_query(conn, name, params)) return std::move(*values);
  if (auto oplog = run_oplog_query(conn, name, params)) return std::move(*oplog);
  if (auto media = run_media_query(conn, name, params)) return std::move(*media);
  return io_error("unknown local query: " + std::string(name));
}

StoreResult<std::string> run_local_query_text(LocalDb& db, std::string_view name, const Json& params) {
  // These lists skip building one JSON value for the whole answer.
  if (auto sql = doc_list_sql(name)) return query_docs_text(db.conn, *sql, {});
  if (lists_record_keys(name)) {
    auto sql = record_keys_sql(name, params);
    if (!sql) return std::unexpected(sql.error());
    return gathered_text([&](std::string& out) {
      out += '[';
      auto r = for_each_row(db.conn, *sql, {}, [&](Statement& s) {
        // The opening bracket is one byte, so a longer text already holds a key. This holds for an
        // empty key as well, since its two quotes count.
        if (out.size() > 1) out += ',';
        // The text is fetched before its byte count, because the fetch may convert the value and
        // change its length. Passing the length keeps bytes after an embedded zero, and a NULL
        // column is written as an empty string.
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s.raw(), 0));
        append_json_string(out, p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(s.raw(), 0)))
                                  : std::string_view());
      });
      out += ']';
      return r;
    });
  }
  // Other names, unknown ones included, take the value route, so their errors are those of
  // run_local_query.
  auto value = run_local_query(db, name, params);
  if (!value) return std::unexpected(value.error());
  return gathered_text([&](std::string& out) -> StoreResult<void> {
    append_compact_json(out, *value);
    return {};
  });
}

}  // namespace zentrova::store
