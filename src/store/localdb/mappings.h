#pragma once
// Claim mappings: one "values" row per mapped claim of a record against a
// target (a patent, paper, standard or product).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <vector>

#include "store/localdb/sqlite.h"

namespace zentrova::store {

// "paper", "patent", "product" or "standard".
bool is_mapping_target_kind(std::string_view kind);

// A claim row whose value names a target kind and a numeric claim.
bool as_mapping_row(const Json& doc);

// The candidate is an object whose "claim" is the claim number (as a JSON
// integer) and whose "kind" is the given kind.
bool claim_value_matches(std::int64_t claim, std::string_view kind, const Json& candidate);

// The integer arguments of mappings: a JSON integer in the signed 64-bit
// range; 3.0 does not count.
std::optional<std::int64_t> json_int64(const Json& value);

// {kind, claim} plus the integer elements of dependsOn when it holds any.
Json default_claim_value(std::string_view kind, std::int64_t claim, const Json* depends_on);

// "EP1 · Claim 3 · Alpha + Untitled product": record, claim, then every
// "+"-separated target, products shown by name. `product_label` gives the
// display name of a product id.
using ProductLabel = std::function<StoreResult<std::string>(const std::string&)>;
StoreResult<std::string> claim_label(const Json& doc, const ProductLabel& product_label);

// The claim label of a stored claim row, products named from their rows.
StoreResult<std::string> claim_label(Connection& conn, const Json& doc);

StoreResult<std::optional<std::string>> live_claim_value_id(Connection& conn, std::string_view record,
                                                            std::string_view attribute, std::int64_t claim);

// The mutations of claim rows; `now` is the mutation's time.
StoreResult<Json> mappings_upsert(Connection& conn, std::string_view database, std::string_view org,
                                  std::int64_t now, const Json& args);
StoreResult<Json> mappings_value(Connection& conn, std::int64_t now, const Json& args);
StoreResult<Json> mappings_score(Connection& conn, std::int64_t now, const Json& args);
// Rewritten note versions sent by the front end; marks the database converted.
StoreResult<Json> mapping_refs_rewrite(Connection& conn, const Json& args);
// Splits every legacy mapping row into one claim row per claim; answers how
// many legacy rows were converted.
StoreResult<Json> mapping_claims_split(Connection& conn, const Json& args);

// A legacy mapping row (written before claim rows existed) as the split and
// its preview query see it.
struct LegacyClaim {
  std::int64_t claim = 0;
  Json summary;                         // the summary element as stored
  std::optional<std::string> note_key;  // where the claim's note lives now
};
struct LegacyMappingRow {
  std::string id, record, attribute;
  Json doc;
  std::string kind;
  std::vector<LegacyClaim> claims;        // to convert, in summary order
  std::vector<std::string> dropped_keys;  // note keys to delete
};
StoreResult<std::vector<LegacyMappingRow>> scan_legacy_mapping_rows(Connection& conn);

}  // namespace zentrova::store
