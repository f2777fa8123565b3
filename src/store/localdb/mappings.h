#pragma once
// Claim mappings: one "values" row per mapped claim of a record against a
// target (a patent, paper, standard or product).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "store/error.h"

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

}  // namespace zentrova::store
