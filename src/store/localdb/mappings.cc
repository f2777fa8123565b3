/*
 * Creates, updates and labels the "values" rows that map a claim of a record to a target, and
 * converts older rows that held many claims at once. An upsert looks for a live row by record,
 * attribute and claim and inserts one when none is found; the value and score mutations load a row
 * by id, change the document in memory and write it back. Conversion runs in two stages: a scan
 * plans the claims and note keys of each legacy row without writing, then the split carries out
 * that plan. A failure can return after earlier statements have run, and no transaction is opened
 * here, so undoing them is up to the caller.
 */
#include "store/localdb/mappings.h"

#include <cmath>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "store/localdb/ids.h"
#include "store/localdb/json.h"
#include "store/localdb/notes.h"
#include "store/localdb/rows.h"
#include "store/localdb/values.h"

namespace zentrova::store {
// The match is exact and case-sensitive, so "Paper" and the empty text are refused.
bool is_mapping_target_kind(std::string_view kind) {
  return kind == "paper" || kind == "patent" || kind == "product" || kind == "standard";
}

// Works on any JSON: json_member answers nullptr for a non-object, so a malformed document yields
// false instead of throwing. A claim of 3.0 passes here, although json_int64 would refuse it as an
// argument.
bool as_mapping_row(const Json& doc) {
  const Json* value = json_member(doc, "value");
  if (!value) return false;
  const Json* kind = json_member(*value, "kind");
  const Json* claim = json_member(*value, "claim");
  return kind && kind->is_string() && is_mapping_target_kind(kind->get_ref<const std::string&>()) && claim &&
         claim->is_number();
}

std::optional<std::int64_t> json_int64(const Json& value) {
  // The library reports true here for signed and unsigned integers alike, so the unsigned ones
  // need their own range test below.
  if (!value.is_number_integer()) return std::nullopt;
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    // 9223372036854775808 is one past the signed maximum; cast without this test it would turn
    // into a negative claim number.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  return value.get<std::int64_t>();
}

// Strict on the number kind through json_equal: for claim 3 a candidate holding 3.0 or "3" does
// not match.
bool claim_value_matches(std::int64_t claim, std::string_view kind, const Json& candidate) {
  const Json* c = json_member(candidate, "claim");
  const Json* k = json_member(candidate, "kind");
  return c && json_equal(*c, Json(claim)) && k && k->is_string() && k->get_ref<const std::string&>() == kind;
}

Json default_claim_value(std::string_view kind, std::int64_t claim, const Json* depends_on) {
  Json value{{"kind", std::string(kind)}, {"claim", claim}};
  if (depends_on && depends_on->is_array()) {
    Json ints = Json::array();
    // Elements that are not integers are skipped without an error: [1, 2.0, "3", 4] becomes [1,
    // 4].
    for (const auto& e : *depends_on)
      if (auto n = json_int64(e)) ints.push_back(*n);
    // With no integer left the member is omitted, so the value never carries an empty dependsOn.
    if (!ints.empty()) value["dependsOn"] = std::move(ints);
  }
  return value;
}

// Missing members show as empty text; an error can come only from product_label, and the first one
// ends the label.
StoreResult<std::string> claim_label(const Json& doc, const ProductLabel& product_label) {
  const std::string record = json_string_or_empty(doc, "record");
  std::string claim;
  std::string kind;
  if (const Json* value = json_member(doc, "value")) {
    // The number is written as its JSON text, so 3 shows as "3" and 3.0 as "3.0".
    if (const Json* c = json_member(*value, "claim")) claim = c->dump();
    kind = json_string_or_empty(*value, "kind");
  }
  const std::string attribute = json_string_or_empty(doc, "attribute");
  std::string target;
  std::size_t start = 0;
  // Cuts the attribute at each "+". For "p1+p2" the first pass takes "p1" and sets start to 3, the
  // second finds no further "+", takes "p2" and leaves. An attribute without "+" gives one pass,
  // and an empty one gives a single empty part.
  while (true) {
    auto plus = attribute.find('+', start);
    std::string part = attribute.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    if (kind == "product") {
      auto name = product_label(part);
      if (!name) return std::unexpected(name.error());
      part = std::move(*name);
    }
    // After the first pass start is at least 1, so it also tells whether a separator is due.
    if (start > 0) target += " + ";
    target += part;
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  return fmt::format("{} · Claim {} · {}", record, claim, target);
}

namespace {

// Keeps the first row the query yields and ignores later ones; no row gives nullopt, which is
// distinct from an SQL error.
StoreResult<std::optional<std::string>> first_text(Connection& conn, std::string_view sql,
                                                   std::initializer_list<SqlValue> params) {
  std::optional<std::string> out;
  auto r = for_each_row(conn, sql, params, [&](const Statement& s) {
    if (!out) out = s.text(0);
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

// The id, record and attribute go into columns of their own, and the caller also puts them in the
// document; both copies must agree, because lookups here filter on the columns.
StoreResult<void> insert_value_row(Connection& conn, std::string_view id, std::string_view record,
                                   std::string_view attribute, const Json& doc) {
  auto text = canonical_json_text(doc);
  if (!text) return std::unexpected(text.error());
  // VALUES is an SQL keyword, so the table name has to stay in double quotes.
  auto r = execute_cached(conn, "INSERT INTO \"values\" (id, record, attribute, doc) VALUES (?1, ?2, ?3, ?4)",
                          {id, record, attribute, std::string_view(*text)});
  if (!r) return std::unexpected(r.error());
  return {};
}

std::string mapping_mismatch(std::string_view kind, std::string_view claim) {
  return fmt::format("value must be the {} mapping value of claim {}.", kind, claim);
}

// Member lookups where a member missing on both sides counts as equal.
bool same_member(const Json& a, const Json& b, std::string_view key) {
  const Json* x = json_member(a, key);
  const Json* y = json_member(b, key);
  if (!x || !y) return !x && !y;
  return json_equal(*x, *y);
}

// Loads a row for mutation. On success the document has a "value" object with a known kind and a
// numeric claim, which lets callers index into it directly. An absent row and a row of another
// shape give the same error.
StoreResult<Json> mapping_row(Connection& conn, std::string_view id) {
  auto doc = read_doc(conn, "values", id);
  if (!doc) return std::unexpected(doc.error());
  if (!*doc || !as_mapping_row(**doc)) return io_error(fmt::format("mapping row not found: {}", id));
  return std::move(**doc);
}

// Dropped means true or a non-empty string; false, "", null and numbers leave the element in use.
bool is_dropped(const Json& element) {
  const Json* d = json_member(element, "dropped");
  if (!d) return false;
  if (d->is_boolean()) return d->get<bool>();
  return d->is_string() && !d->get_ref<const std::string&>().empty();
}

// A note counts as present when either table has a row under the key, so one with deltas but no
// snapshot is still found.
StoreResult<bool> note_key_exists(Connection& conn, const std::string& key) {
  auto n = query_int(conn,
                     "SELECT EXISTS (SELECT 1 FROM snapshots WHERE key = ?1) OR EXISTS (SELECT 1 FROM deltas WHERE "
                     "key = ?1)",
                     {std::string_view(key)});
  if (!n) return std::unexpected(n.error());
  return n->value_or(0) != 0;
}

// Claim numbers of the claim rows a record and target already have, trashed
// ones included; integral reals count as the integer the index sees.
StoreResult<std::set<std::int64_t>> existing_claims(Connection& conn, std::string_view record,
                                                    std::string_view attribute) {
  std::set<std::int64_t> claims;
  auto r = for_each_row(conn,
                    "SELECT doc ->> '$.value.claim' FROM \"values\" WHERE record = ?1 AND attribute = ?2 AND doc ->> "
                    "'$.value.claim' IS NOT NULL",
                    {record, attribute}, [&](const Statement& s) {
                      // The ->> operator yields an SQL value, so the column type tells how the
                      // claim was stored; texts and other types are passed over.
                      if (s.column_type(0) == SQLITE_INTEGER) {
                        claims.insert(s.int64(0));
                      } else if (s.column_type(0) == SQLITE_FLOAT) {
                        double d = sqlite3_column_double(s.raw(), 0);
                        // 3.0 is taken as 3 and 3.5 is skipped. The bounds stay just inside the
                        // signed 64-bit range, since casting a double beyond it is undefined.
                        if (d == std::trunc(d) && d > -9.2e18 && d < 9.2e18) claims.insert(static_cast<std::int64_t>(d));
                      }
                    });
  if (!r) return std::unexpected(r.error());
  return claims;
}

}  // namespace

// A product without a name is labelled "Untitled product", while a failed lookup still fails the
// whole label.
StoreResult<std::string> claim_label(Connection& conn, const Json& doc) {
  return claim_label(doc, [&](const std::string& product) -> StoreResult<std::string> {
    auto name = product_name(conn, product);
    if (!name) return std::unexpected(name.error());
    return name->value_or("Untitled product");
  });
}

// A missing deletedAt and a JSON null both read as SQL NULL, so either counts as live. SQL
// compares numbers by value, so a stored claim of 3.0 is found for 3.
StoreResult<std::optional<std::string>> live_claim_value_id(Connection& conn, std::string_view record,
                                                            std::string_view attribute, std::int64_t claim) {
  return first_text(conn,
                    "SELECT id FROM \"values\" WHERE record = ?1 AND attribute = ?2 AND doc ->> '$.value.claim' = ?3 "
                    "AND doc ->> '$.deletedAt' IS NULL",
                    {record, attribute, claim});
}

// Answers the row id whether the row was found or created, so repeating a call while the row is
// live gives the same id. A found row is changed only when "value" is given; dependsOn matters
// only for a new row without one.
StoreResult<Json> mappings_upsert(Connection& conn, std::string_view database, std::string_view org,
                                  std::int64_t now, const Json& args) {
  auto record = string_arg(args, "record");
  if (!record) return std::unexpected(record.error());
  auto attribute = string_arg(args, "attribute");
  if (!attribute) return std::unexpected(attribute.error());
  const Json* claim_arg = json_member(args, "claim");
  // A claim of 3.0 or "3" ends in the same error as a missing one.
  auto claim = claim_arg ? json_int64(*claim_arg) : std::nullopt;
  if (!claim) return io_error("missing number arg: claim");
  auto kind = string_arg(args, "kind");
  if (!kind) return std::unexpected(kind.error());
  if (!is_mapping_target_kind(*kind)) return io_error(fmt::format("unknown mapping target kind: {}", *kind));
  const Json* value = json_member(args, "value");
  // The value must repeat the kind and claim of the arguments. Claim 3 with a value naming claim 4
  // is refused, as the row would otherwise be stored under a claim other than the one looked up.
  if (value) {
    const Json* k = json_member(*value, "kind");
    const Json* c = json_member(*value, "claim");
    if (!k || !json_equal(*k, Json(*kind)) || !c || !json_equal(*c, Json(*claim)))
      return io_error(mapping_mismatch(*kind, std::to_string(*claim)));
  }
  auto found = live_claim_value_id(conn, *record, *attribute, *claim);
  if (!found) return std::unexpected(found.error());
  if (*found) {
    if (value) {
      auto doc = read_doc(conn, "values", **found);
      if (!doc) return std::unexpected(doc.error());
      if (*doc && (**doc).is_object()) {
        (**doc)["value"] = *value;
        (**doc)["updated_at"] = now;
        if (auto w = write_doc(conn, "values", **found, **doc); !w) return std::unexpected(w.error());
      }
    }
    return Json(**found);
  }
  const std::string id = new_local_id();
  Json doc{{"_id", id},          {"_creationTime", now},    {"database", database},
           {"org", org},         {"record", *record},       {"attribute", *attribute},
           {"value", value ? *value : default_claim_value(*kind, *claim, json_member(args, "dependsOn"))},
           {"updated_at", now}};
  if (auto r = insert_value_row(conn, id, *record, *attribute, doc); !r) return std::unexpected(r.error());
  return Json(id);
}

// Replaces the whole value instead of merging: members absent from the new value are lost. Kind
// and claim must stay as stored, so a row cannot be turned into the mapping of another claim.
StoreResult<Json> mappings_value(Connection& conn, std::int64_t now, const Json& args) {
  auto id = string_arg(args, "id");
  if (!id) return std::unexpected(id.error());
  auto doc = mapping_row(conn, *id);
  if (!doc) return std::unexpected(doc.error());
  // This non-const lookup would add a missing member; mapping_row has already made sure "value" is
  // there.
  const Json& current = (*doc)["value"];
  const Json* given = json_member(args, "value");
  const Json none;  // a null that is not an object, so it has no members
  const Json& value = given ? *given : none;
  // The stored value has both members, so an absent or non-object argument fails here too.
  if (!same_member(value, current, "kind") || !same_member(value, current, "claim")) {
    const Json* claim = json_member(current, "claim");
    return io_error(mapping_mismatch(json_string_or_empty(current, "kind"), claim ? claim->dump() : ""));
  }
  (*doc)["value"] = value;
  (*doc)["updated_at"] = now;
  if (auto w = write_doc(conn, "values", *id, *doc); !w) return std::unexpected(w.error());
  return Json(nullptr);
}

// Stores the score as given, without computing it from matched and total.
StoreResult<Json> mappings_score(Connection& conn, std::int64_t now, const Json& args) {
  auto id = string_arg(args, "id");
  if (!id) return std::unexpected(id.error());
  const Json* score = json_member(args, "score");
  if (!score || !score->is_number()) return io_error("missing number arg: score");
  auto doc = mapping_row(conn, *id);
  if (!doc) return std::unexpected(doc.error());
  Json& value = (*doc)["value"];
  const Json* matched = json_member(value, "matched");
  const Json* total = json_member(value, "total");
  // A row lacking either number is left untouched, and the caller gets the same null answer as
  // after a write.
  if (!matched || !matched->is_number() || !total || !total->is_number()) return Json(nullptr);
  value["score"] = *score;
  (*doc)["updated_at"] = now;
  if (auto w = write_doc(conn, "values", *id, *doc); !w) return std::unexpected(w.error());
  return Json(nullptr);
}

// Overwrites stored note versions in place, addressed by key and version. The number of rows
// changed is not looked at, so an entry matching no row passes silently.
StoreResult<Json> mapping_refs_rewrite(Connection& conn, const Json& args) {
  auto version_of = [](const Json& element) -> SqlValue {
    const Json* v = json_member(element, "version");
    if (auto n = v ? json_int64(*v) : std::nullopt) return *n;
    // In SQL, "version = NULL" is never true, so an entry without an integer version updates no
    // row.
    return nullptr;
  };
  if (const Json* snapshots = json_member(args, "snapshots"); snapshots && snapshots->is_array()) {
    for (const auto& element : *snapshots) {
      auto key = string_arg(element, "key");
      if (!key) return std::unexpected(key.error());
      auto content = string_arg(element, "content");
      if (!content) return std::unexpected(content.error());
      if (auto r = execute_cached(conn, "UPDATE snapshots SET content = ?3 WHERE key = ?1 AND version = ?2",
                                  {*key, version_of(element), *content});
          !r)
        return std::unexpected(r.error());
    }
  }
  if (const Json* deltas = json_member(args, "deltas"); deltas && deltas->is_array()) {
    for (const auto& element : *deltas) {
      const Json* steps = json_member(element, "steps");
      // An entry without a steps array is skipped before its key is looked at, whereas a snapshot
      // entry must have both key and content.
      if (!steps || !steps->is_array()) continue;
      auto key = string_arg(element, "key");
      if (!key) return std::unexpected(key.error());
      if (auto ok = check_steps_array(*steps); !ok) return std::unexpected(ok.error());
      auto text = canonical_json_text(*steps);
      if (!text) return std::unexpected(text.error());
      if (auto r = execute_cached(conn, "UPDATE deltas SET steps = ?3 WHERE key = ?1 AND version = ?2",
                                  {*key, version_of(element), std::string_view(*text)});
          !r)
        return std::unexpected(r.error());
    }
  }
  // Runs last, so a rewrite that failed above does not set the mark. json('true') stores a JSON
  // boolean; the bare text 'true' would be stored as a string. Without a WHERE clause it reaches
  // every row of the table.
  if (auto r = conn.exec("UPDATE databases SET doc = json_set(doc, '$.metadata.mapping_target_kinds', json('true'))");
      !r)
    return std::unexpected(r.error());
  return Json(nullptr);
}

// Only reads, so the split and a preview can share it. One document that does not parse fails the
// whole scan.
StoreResult<std::vector<LegacyMappingRow>> scan_legacy_mapping_rows(Connection& conn) {
  // The rows are copied out first, so the further queries below run after this statement has
  // finished.
  struct Raw {
    std::string id, record, attribute, doc;
    bool product_attribute;
  };
  std::vector<Raw> raw;
  auto r = for_each_row(conn,
                    "SELECT id, record, attribute, doc, attribute IN (SELECT id FROM products) FROM \"values\" "
                    "WHERE doc ->> '$.claim' IS NULL AND (json_type(doc, '$.value.summaries') = 'array' OR "
                    "json_type(doc, '$.target') IS NOT NULL)",
                    {}, [&](const Statement& s) {
                      raw.push_back({s.text(0), s.text(1), s.text(2), s.text(3), s.int64(4) != 0});
                    });
  if (!r) return std::unexpected(r.error());

  std::vector<LegacyMappingRow> rows;
  for (auto& row : raw) {
    auto doc = parse_json(row.doc);
    if (!doc) return std::unexpected(doc.error());
    const Json* value = json_member(*doc, "value");
    const Json* summaries = value ? json_member(*value, "summaries") : nullptr;
    const bool has_summaries = summaries && summaries->is_array();
    // The kind named by the target wins. Without it, a row with summaries whose attribute is a
    // product id counts as "product"; other rows are left out of the result and so stay as they
    // are.
    std::string kind;
    if (const Json* target = json_member(*doc, "target"); target && json_member(*target, "kind") &&
                                                          (*target)["kind"].is_string())
      kind = (*target)["kind"].get<std::string>();
    else if (has_summaries && row.product_attribute)
      kind = "product";
    else
      continue;

    LegacyMappingRow out{row.id, row.record, row.attribute, Json(), kind, {}, {}};
    // Claims that already have claim rows stay apart from the claims to
    // convert: converting one of them again would break the unique index.
    auto existing = existing_claims(conn, row.record, row.attribute);
    if (!existing) return std::unexpected(existing.error());
    // Claims already planned for this row: of two summaries for claim 2, the first is converted
    // and the second is skipped.
    std::set<std::int64_t> listed;
    if (has_summaries) {
      for (const auto& element : *summaries) {
        const Json* claim_member = json_member(element, "claim");
        auto c = claim_member ? json_int64(*claim_member) : std::nullopt;
        if (!c || listed.contains(*c)) continue;
        // A note may sit under two key forms, tried in this order. For attribute "A", record "R",
        // row "v1" and claim 3 they are "A:R:3" and "v1:3".
        const std::string candidates[] = {fmt::format("{}:{}:{}", row.attribute, row.record, *c),
                                          fmt::format("{}:{}", row.id, *c)};
        if (is_dropped(element) || existing->contains(*c)) {
          for (const auto& k : candidates) out.dropped_keys.push_back(k);
          continue;
        }
        // The first key that has a note becomes note_key, and the other is listed for deletion. If
        // only "v1:3" exists, "A:R:3" is listed and "v1:3" is kept; if neither exists, both are
        // listed and deleting them does nothing.
        std::optional<std::string> note_key;
        for (const auto& k : candidates) {
          if (!note_key) {
            auto exists = note_key_exists(conn, k);
            if (!exists) return std::unexpected(exists.error());
            if (*exists) {
              note_key = k;
              continue;
            }
          }
          out.dropped_keys.push_back(k);
        }
        listed.insert(*c);
        out.claims.push_back({*c, element, std::move(note_key)});
      }
    }
    // The summaries pointer looks into this document, so it may be moved away only after the loop
    // over the elements.
    out.doc = std::move(*doc);
    rows.push_back(std::move(out));
  }
  return rows;
}

StoreResult<Json> mapping_claims_split(Connection& conn, const Json& args) {
  auto rows = scan_legacy_mapping_rows(conn);
  if (!rows) return std::unexpected(rows.error());
  const Json* given = json_member(args, "values");
  for (const auto& row : *rows) {
    // The "values" argument maps a legacy row id to an array of ready-made mapping values for its
    // claims.
    const Json* candidates = given ? json_member(*given, row.id) : nullptr;
    std::vector<std::pair<std::string, Json>> converted;  // row id, mapping value
    for (std::size_t i = 0; i < row.claims.size(); ++i) {
      const auto& claim = row.claims[i];
      // The first claim takes over the legacy row's id and the rest get new ones: row "v1" with
      // claims 1, 2 and 3 becomes "v1" plus two new rows.
      const std::string id = i == 0 ? row.id : new_local_id();
      if (claim.note_key) {
        // The claim's note moves to the row id as its key. Anything already under that key is
        // deleted first; in the opposite order the delete would remove the note just moved. Table
        // names cannot be bound as parameters, so they are formatted in from this fixed list.
        for (std::string_view table : {"snapshots", "deltas"}) {
          const std::string del = fmt::format("DELETE FROM {} WHERE key = ?1", table);
          const std::string move = fmt::format("UPDATE {} SET key = ?1 WHERE key = ?2", table);
          if (auto r = execute_cached(conn, del, {std::string_view(id)}); !r) return std::unexpected(r.error());
          if (auto r = execute_cached(conn, move, {std::string_view(id), std::string_view(*claim.note_key)}); !r)
            return std::unexpected(r.error());
        }
      }
      // The bare kind and claim stand unless a candidate matches both; the first match wins.
      Json value{{"kind", row.kind}, {"claim", claim.claim}};
      if (candidates && candidates->is_array()) {
        for (const auto& candidate : *candidates) {
          if (claim_value_matches(claim.claim, row.kind, candidate)) {
            value = candidate;
            break;
          }
        }
      }
      converted.emplace_back(id, std::move(value));
    }
    for (const auto& key : row.dropped_keys) {
      for (std::string_view sql : {"DELETE FROM snapshots WHERE key = ?1", "DELETE FROM deltas WHERE key = ?1"})
        if (auto r = execute_cached(conn, sql, {std::string_view(key)}); !r) return std::unexpected(r.error());
    }
    for (auto& [id, value] : converted) {
      // Every claim row starts as a copy of the legacy document, so members not erased or replaced
      // below carry over to all of them.
      Json doc = row.doc;
      if (doc.is_object())
        for (const char* key : {"target", "claim", "sorting", "search"}) doc.erase(key);
      doc["_id"] = id;
      doc["value"] = std::move(value);
      // The reused id already has a row, which is overwritten; the other ids need an insert.
      if (id == row.id) {
        if (auto w = write_doc(conn, "values", id, doc); !w) return std::unexpected(w.error());
      } else if (auto r = insert_value_row(conn, id, row.record, row.attribute, doc); !r) {
        return std::unexpected(r.error());
      }
    }
    // With no claim to convert, as when all were dropped or already have rows, nothing took over
    // the legacy row, so it is removed.
    if (row.claims.empty()) {
      if (auto r = execute_cached(conn, "DELETE FROM \"values\" WHERE id = ?1", {std::string_view(row.id)}); !r)
        return std::unexpected(r.error());
    }
  }
  if (auto r =
          conn.exec("UPDATE databases SET doc = json_set(doc, '$.metadata.mapping_claim_values', json('true'))");
      !r)
    return std::unexpected(r.error());
  // Counts legacy rows, not claim rows: one row split into three counts as 1, and a row that was
  // only deleted counts too.
  return Json(static_cast<std::int64_t>(rows->size()));
}

}  // namespace zentrova::store
