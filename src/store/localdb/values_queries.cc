/*
 * Answers named read queries over attributes, plain cell values and claim mappings, which share
 * the values table and are told apart by whether $.value.claim is set. run_values_query compares
 * the name with each known one, reads the arguments it needs and runs the SQL, handing longer
 * cases to the helpers above it. The outer optional is empty for an unknown name, while a bad
 * argument or a database failure is an error inside it. Whether trashed rows are included differs
 * between queries, so callers must not assume one rule.
 */
#include "store/localdb/values_queries.h"

#include "store/localdb/database.h"
#include "store/localdb/doc_tests.h"
#include "store/localdb/json.h"
#include "store/localdb/mappings.h"
#include "store/localdb/rows.h"
#include "store/localdb/values.h"

namespace zentrova::store {
namespace {

using Result = StoreResult<Json>;

// A statement meant to match at most one row: the last match, or null.
Result first_match(Connection& conn, std::string_view sql, std::initializer_list<SqlValue> params) {
  auto docs = query_docs(conn, sql, params);
  if (!docs) return docs;
  if (docs->empty()) return Json(nullptr);
  return docs->back();
}

// Reads one required string and runs the body only if it is there, so a missing argument is
// reported before any SQL runs. The body should use the view during the call and not keep it.
Result with_string(const Json& params, std::string_view key,
                   const std::function<Result(std::string_view)>& body) {
  auto v = string_arg(params, key);
  if (!v) return std::unexpected(v.error());
  return body(*v);
}

// Selects plain cells. A string value such as "x" has no claim path and yields NULL, so it is
// kept, while {"claim":2} yields 2 and is left out. There is no deletedAt test, so trashed cells
// are returned too.
constexpr std::string_view kByRecordSql =
    "SELECT doc FROM \"values\" WHERE record = ?1 AND doc ->> '$.value.claim' IS NULL";

// Reads all plain cells of the record and filters them here, so the result follows the order of
// the rows and not of the requested list. The list ["a",5,"b"] counts as a and b.
Result values_by_record_attrs(Connection& conn, const Json& params) {
  auto record = string_arg(params, "record");
  if (!record) return std::unexpected(record.error());
  const Json* list = json_member(params, "attributes");
  const auto attributes = string_items(list);
  Json out = Json::array();
  // An absent or empty list gives an empty array without touching the database. The record was
  // checked before this, so leaving it out is still an error.
  if (attributes.empty()) return out;
  auto docs = query_docs(conn, kByRecordSql, {*record});
  if (!docs) return docs;
  for (auto& doc : *docs)
    if (attribute_in_list(doc, attributes)) out.push_back(std::move(doc));
  return out;
}

// The claim is checked before the two strings, so empty parameters report the claim as missing. It
// must be a JSON integer: 9 passes, 9.0 and "9" do not, and -1 is accepted but simply finds
// nothing if no row has it.
Result mapping_claim(Connection& conn, const Json& params) {
  const Json* claim_member = json_member(params, "claim");
  auto claim = claim_member ? json_int64(*claim_member) : std::nullopt;
  if (!claim) return io_error("missing number arg: claim");
  auto record = string_arg(params, "record");
  if (!record) return std::unexpected(record.error());
  auto attribute = string_arg(params, "attribute");
  if (!attribute) return std::unexpected(attribute.error());
  return first_match(conn,
                     "SELECT doc FROM \"values\" WHERE record = ?1 AND attribute = ?2 AND doc ->> '$.value.claim' = ?3 "
                     "AND doc ->> '$.deletedAt' IS NULL",
                     {*record, *attribute, *claim});
}

// Rebuilds the older mapping rows with the current text of their claim notes. Each claim that has
// a note key costs one extra query, and the first failure ends the whole call.
Result mapping_claims_legacy(Connection& conn) {
  auto rows = scan_legacy_mapping_rows(conn);
  if (!rows) return std::unexpected(rows.error());
  Json out = Json::array();
  for (const auto& row : *rows) {
    Json claims = Json::array();
    for (const auto& claim : row.claims) {
      Json content = nullptr;
      if (claim.note_key) {
        // Stays empty when the note has no snapshot, which keeps that apart from a snapshot with
        // empty text. The first leaves content null, the second gives an empty string. Sorting by
        // falling version with a limit of one picks the newest.
        std::optional<std::string> text;
        auto r = for_each_row(conn, "SELECT content FROM snapshots WHERE key = ?1 ORDER BY version DESC LIMIT 1",
                          {std::string_view(*claim.note_key)}, [&](const Statement& s) { text = s.text(0); });
        if (!r) return std::unexpected(r.error());
        if (text) content = std::move(*text);
      }
      Json entry = Json::object();
      entry["claim"] = claim.claim;
      entry["summary"] = claim.summary;
      entry["content"] = std::move(content);
      claims.push_back(std::move(entry));
    }
    Json entry = Json::object();
    entry["id"] = row.id;
    entry["kind"] = row.kind;
    entry["claims"] = std::move(claims);
    out.push_back(std::move(entry));
  }
  return out;
}

// Collects the stored notes and steps that still mention mappingRef. A null answer means the flag
// is set and there is nothing to look for, unlike an object with two empty arrays, which means the
// search ran and found none.
Result mapping_ref_docs(Connection& conn) {
  auto flagged = query_int(conn,
                           "SELECT COUNT(*) FROM databases WHERE doc ->> '$.metadata.mapping_target_kinds' = 1", {});
  if (!flagged) return std::unexpected(flagged.error());
  // One flagged databases row is enough. JSON true comes out of the ->> operator as the integer 1,
  // which is what the statement compares with. Returning here also avoids a scan over all the
  // contents.
  if (flagged->value_or(0) >= 1) return Json(nullptr);
  Json snapshots = Json::array();
  // The instr test is a plain text search, so it also matches the word inside ordinary note text.
  // Content is handed on as the stored string, whereas steps further down are parsed into JSON.
  auto r = for_each_row(conn, "SELECT key, version, content FROM snapshots WHERE instr(content, 'mappingRef') > 0", {},
                    [&](const Statement& s) {
                      Json e = Json::object();
                      e["key"] = s.text(0);
                      e["version"] = s.int64(1);
                      e["content"] = s.text(2);
                      snapshots.push_back(std::move(e));
                    });
  if (!r) return std::unexpected(r.error());
  struct Delta { std::string key; std::int64_t version; std::string steps; };
  // The rows are gathered first and parsed afterwards, because a parse error has to be returned
  // from this function and not from the row callback. One unreadable steps text fails the whole
  // query, with no partial answer.
  std::vector<Delta> raw;
  r = for_each_row(conn, "SELECT key, version, steps FROM deltas WHERE instr(steps, 'mappingRef') > 0", {},
               [&](const Statement& s) { raw.push_back({s.text(0), s.int64(1), s.text(2)}); });
  if (!r) return std::unexpected(r.error());
  Json deltas = Json::array();
  for (auto& d : raw) {
    auto steps = parse_json(d.steps);
    if (!steps) return std::unexpected(steps.error());
    Json e = Json::object();
    e["key"] = std::move(d.key);
    e["version"] = d.version;
    e["steps"] = std::move(*steps);
    deltas.push_back(std::move(e));
  }
  Json out = Json::object();
  out["snapshots"] = std::move(snapshots);
  out["deltas"] = std::move(deltas);
  return out;
}

}  // namespace

std::optional<StoreResult<Json>> run_values_query(Connection& conn, std::string_view name, const Json& params) {
  if (name == "attributes_by_db") return query_docs(conn, "SELECT doc FROM attributes", {});
  // Attributes without an object apply to all kinds, so they are added to those of the requested
  // kind. The explicit IS NULL is needed, as an equality test never matches NULL. A missing or
  // non-string object is no error and gives the general ones alone.
  if (name == "attributes_by_db_object") {
    const Json* object = json_member(params, "object");
    if (object && object->is_string())
      return query_docs(conn, "SELECT doc FROM attributes WHERE object = ?1 OR object IS NULL",
                        {std::string_view(object->get_ref<const std::string&>())});
    return query_docs(conn, "SELECT doc FROM attributes WHERE object IS NULL", {});
  }
  // Looks up by id without regard to deletedAt, so a trashed row is returned as well. The lambda
  // states its return type because its two returns, an error and a document, would not deduce to
  // the same one.
  if (name == "value_get")
    return with_string(params, "value", [&](std::string_view id) -> Result {
      auto doc = read_doc(conn, "values", id);
      if (!doc) return std::unexpected(doc.error());
      return *doc ? std::move(**doc) : Json(nullptr);
    });
  if (name == "values_all") return query_docs(conn, "SELECT doc FROM \"values\"", {});
  if (name == "values_by_record")
    return with_string(params, "record", [&](std::string_view record) { return query_docs(conn, kByRecordSql, {record}); });
  if (name == "values_by_attribute")
    return with_string(params, "attribute", [&](std::string_view attribute) {
      return query_docs(conn, "SELECT doc FROM \"values\" WHERE attribute = ?1 AND doc ->> '$.value.claim' IS NULL",
                        {attribute});
    });
  // The live cell of one record and attribute. Both the claim and the deletedAt tests matter:
  // without the first a mapping could be returned as the cell, without the second a trashed value.
  if (name == "value_by_record_attr") {
    auto record = string_arg(params, "record");
    if (!record) return std::unexpected(record.error());
    auto attribute = string_arg(params, "attribute");
    if (!attribute) return std::unexpected(attribute.error());
    return first_match(conn,
                       "SELECT doc FROM \"values\" WHERE record = ?1 AND attribute = ?2 AND doc ->> '$.value.claim' "
                       "IS NULL AND doc ->> '$.deletedAt' IS NULL",
                       {*record, *attribute});
  }
  if (name == "values_by_record_attrs") return values_by_record_attrs(conn, params);
  // INDEXED BY makes SQLite use that index or fail the statement, so renaming or dropping the
  // index breaks this query outright. The order by rowid is needed because an index walk would
  // otherwise return rows in index order.
  if (name == "mappings_all")
    return query_docs(conn,
                      "SELECT doc FROM \"values\" INDEXED BY by_record_and_attribute_and_value_claim WHERE doc ->> "
                      "'$.value.claim' IS NOT NULL AND doc ->> '$.deletedAt' IS NULL ORDER BY rowid",
                      {});
  // Trashed mappings are included. The claim comes out of ->> as a number, so claim 9 sorts before
  // 10; as text it would come after.
  if (name == "mappings_by_record")
    return with_string(params, "record", [&](std::string_view record) {
      return query_docs(conn,
                        "SELECT doc FROM \"values\" WHERE record = ?1 AND doc ->> '$.value.claim' IS NOT NULL ORDER "
                        "BY attribute, doc ->> '$.value.claim'",
                        {record});
    });
  if (name == "mappings_by_attribute")
    return with_string(params, "attribute", [&](std::string_view attribute) {
      return query_docs(conn,
                        "SELECT doc FROM \"values\" WHERE attribute = ?1 AND doc ->> '$.value.claim' IS NOT NULL "
                        "ORDER BY record, doc ->> '$.value.claim'",
                        {attribute});
    });
  // Returns trashed claims along with live ones, while mapping_claim, for a single number, skips
  // the trashed.
  if (name == "mapping_claims") {
    auto record = string_arg(params, "record");
    if (!record) return std::unexpected(record.error());
    auto attribute = string_arg(params, "attribute");
    if (!attribute) return std::unexpected(attribute.error());
    return query_docs(conn,
                      "SELECT doc FROM \"values\" WHERE record = ?1 AND attribute = ?2 AND doc ->> '$.value.claim' IS "
                      "NOT NULL ORDER BY doc ->> '$.value.claim'",
                      {*record, *attribute});
  }
  if (name == "mapping_claim") return mapping_claim(conn, params);
  if (name == "mapping_claims_legacy") return mapping_claims_legacy(conn);
  if (name == "mapping_ref_docs") return mapping_ref_docs(conn);
  return std::nullopt;
}

}  // namespace zentrova::store
