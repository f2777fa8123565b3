#include "store/localdb/mappings.h"

#include <limits>

#include <fmt/format.h>

#include "store/localdb/json.h"

namespace zentrova::store {
bool is_mapping_target_kind(std::string_view kind) {
  return kind == "paper" || kind == "patent" || kind == "product" || kind == "standard";
}

bool as_mapping_row(const Json& doc) {
  const Json* value = json_member(doc, "value");
  if (!value) return false;
  const Json* kind = json_member(*value, "kind");
  const Json* claim = json_member(*value, "claim");
  return kind && kind->is_string() && is_mapping_target_kind(kind->get_ref<const std::string&>()) && claim &&
         claim->is_number();
}

std::optional<std::int64_t> json_int64(const Json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  return value.get<std::int64_t>();
}

bool claim_value_matches(std::int64_t claim, std::string_view kind, const Json& candidate) {
  const Json* c = json_member(candidate, "claim");
  const Json* k = json_member(candidate, "kind");
  return c && json_equal(*c, Json(claim)) && k && k->is_string() && k->get_ref<const std::string&>() == kind;
}

Json default_claim_value(std::string_view kind, std::int64_t claim, const Json* depends_on) {
  Json value{{"kind", std::string(kind)}, {"claim", claim}};
  if (depends_on && depends_on->is_array()) {
    Json ints = Json::array();
    for (const auto& e : *depends_on)
      if (auto n = json_int64(e)) ints.push_back(*n);
    if (!ints.empty()) value["dependsOn"] = std::move(ints);
  }
  return value;
}

StoreResult<std::string> claim_label(const Json& doc, const ProductLabel& product_label) {
  const std::string record = json_string_or_empty(doc, "record");
  std::string claim;
  std::string kind;
  if (const Json* value = json_member(doc, "value")) {
    if (const Json* c = json_member(*value, "claim")) claim = c->dump();
    kind = json_string_or_empty(*value, "kind");
  }
  const std::string attribute = json_string_or_empty(doc, "attribute");
  std::string target;
  std::size_t start = 0;
  while (true) {
    auto plus = attribute.find('+', start);
    std::string part = attribute.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    if (kind == "product") {
      auto name = product_label(part);
      if (!name) return std::unexpected(name.error());
      part = std::move(*name);
    }
    if (start > 0) target += " + ";
    target += part;
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  return fmt::format("{} · Claim {} · {}", record, claim, target);
}

}  // namespace zentrova::store
