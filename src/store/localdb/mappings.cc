#include "store/localdb/mappings.h"

#include <limits>

#include <fmt/format.h>

#include "store/localdb/json.h"

namespace zentrova::store {
namespace {

const Json* member(const Json& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

std::string string_member(const Json& v, std::string_view key) {
  const Json* m = member(v, key);
  return m && m->is_string() ? m->get<std::string>() : std::string();
}

}  // namespace

bool is_mapping_target_kind(std::string_view kind) {
  return kind == "paper" || kind == "patent" || kind == "product" || kind == "standard";
}

bool as_mapping_row(const Json& doc) {
  const Json* value = member(doc, "value");
  if (!value) return false;
  const Json* kind = member(*value, "kind");
  const Json* claim = member(*value, "claim");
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
  const Json* c = member(candidate, "claim");
  const Json* k = member(candidate, "kind");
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
  const std::string record = string_member(doc, "record");
  std::string claim;
  std::string kind;
  if (const Json* value = member(doc, "value")) {
    if (const Json* c = member(*value, "claim")) claim = c->dump();
    kind = string_member(*value, "kind");
  }
  const std::string attribute = string_member(doc, "attribute");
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
