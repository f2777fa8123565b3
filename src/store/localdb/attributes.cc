/*
 * Checks a value against its attribute's type and derives the text used for searching and the key
 * used for sorting; it also creates and updates the attribute documents. The type word selects one
 * branch, which either returns the value unchanged with its derived parts or a message naming the
 * attribute. Values without a usable type take the untyped path, which accepts anything. Checking
 * touches no database, while inserting and updating write a whole document.
 */
#include "store/localdb/attributes.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "store/localdb/ids.h"
#include "store/localdb/json.h"
#include "store/localdb/multiselect.h"
#include "store/localdb/rows.h"
#include "store/localdb/values.h"
#include "store/localdb/values_text.h"
#include "store/state/open.h"

namespace zentrova::store {
namespace {

// A missing or non-string name yields "", so messages then show empty quotes.
std::string attribute_name(const Json& attribute) {
  auto name = attribute.find("name");
  if (name != attribute.end() && name->is_string()) return name->get<std::string>();
  return {};
}

// A JSON number as a signed 64-bit count: fractions cut toward zero, values
// beyond the range saturated.
std::int64_t saturating_int64(const Json& number) {
  // Must come before the integer test, which is also true for unsigned numbers: a value above the
  // signed maximum would otherwise be converted without saturating.
  if (number.is_number_unsigned()) {
    auto u = number.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(u);
  }
  if (number.is_number_integer()) return number.get<std::int64_t>();
  double d = std::trunc(number.get<double>());
  // NaN fails both comparisons below and would reach the cast, whose result is undefined for it.
  if (std::isnan(d)) return 0;
  // 2^63 is exactly representable; anything at or above it saturates.
  if (d >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

// True for an empty array, so an empty selection is a valid value.
bool all_strings(const Json& array) {
  for (const auto& e : array)
    if (!e.is_string()) return false;
  return true;
}

// Call only after all_strings has passed; get throws on an element that isn't a string.
std::vector<std::string> strings_of(const Json& array) {
  std::vector<std::string> out;
  out.reserve(array.size());
  for (const auto& e : array) out.push_back(e.get<std::string>());
  return out;
}

std::string join_lines(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '\n';
    out += parts[i];
  }
  return out;
}

// Accepts any JSON and gives no sort key. A string is its own search text, and an array
// contributes its string elements: ["x",1,"y"] gives "x\ny". An array without strings has an empty
// search text, whereas numbers, booleans, objects and null have none.
ValidatedValue untyped(const Json& value) {
  ValidatedValue v{value, std::nullopt, std::nullopt};
  if (value.is_string()) {
    v.search = value.get<std::string>();
  } else if (value.is_array()) {
    std::vector<std::string> parts;
    for (const auto& e : value)
      if (e.is_string()) parts.push_back(e.get<std::string>());
    v.search = join_lines(parts);
  }
  return v;
}

using Outcome = std::expected<ValidatedValue, std::string>;

// The pattern arrives at run time, so the compiler can't check it. It may use at most the one name
// argument; a malformed pattern throws.
Outcome fail(std::string_view pattern, const std::string& name) {
  return std::unexpected(fmt::format(fmt::runtime(pattern), name));
}

}  // namespace

std::optional<std::string> utc_date_of_millis(std::int64_t millis) {
  using namespace std::chrono;
  constexpr std::int64_t kDay = 86'400'000;
  std::int64_t days = millis / kDay;
  // Division cuts toward zero, so -1 / 86,400,000 is 0 with remainder -1; the step down gives day
  // -1, 1969-12-31.
  if (millis % kDay < 0) --days;  // floor: -1 ms is the day before the epoch
  const auto lo = sys_days(year::min() / January / 1).time_since_epoch().count();
  const auto hi = sys_days(year::max() / December / 31).time_since_epoch().count();
  // Must precede the conversion to a calendar date. The largest 64-bit count is over 100 billion
  // days, far beyond what year can hold.
  if (days < lo || days > hi) return std::nullopt;
  year_month_day ymd{sys_days(std::chrono::days(days))};
  if (!ymd.ok()) return std::nullopt;
  int y = static_cast<int>(ymd.year());
  auto m = static_cast<unsigned>(ymd.month());
  auto d = static_cast<unsigned>(ymd.day());
  // The sign is written apart because the width of 4 would count it: year -5 becomes -0005 and not
  // -005.
  if (y < 0) return fmt::format("-{:04}-{:02}-{:02}", -y, m, d);
  return fmt::format("{:04}-{:02}-{:02}", y, m, d);
}

// Tries the type words one after another, each branch checking the JSON form before reading the
// value, since get and get_ref throw on a wrong type. On success the value is returned exactly as
// sent; only search and sorting are derived. An absent part means there is nothing to search or
// sort by, which differs from an empty search text.
Outcome validate_attribute_value(const Json* attribute, const Json& value) {
  if (attribute == nullptr || !attribute->is_object()) return untyped(value);
  auto type_it = attribute->find("type");
  if (type_it == attribute->end() || !type_it->is_string()) return untyped(value);
  const auto& type = type_it->get_ref<const std::string&>();
  const std::string name = attribute_name(*attribute);

  if (type == "text") {
    if (!value.is_string()) return fail("Attribute \"{}\" expects a string.", name);
    const auto& s = value.get_ref<const std::string&>();
    // Search keeps the original case and only the sort key is lowered: "Hello" sorts as "hello".
    return ValidatedValue{value, s, Json(unicode_lower(s))};
  }
  if (type == "number" || type == "currency") {
    if (!value.is_number()) return fail("Attribute \"{}\" expects a number.", name);
    return ValidatedValue{value, value.dump(), value};
  }
  if (type == "date") {
    if (!value.is_number()) return fail("Attribute \"{}\" expects an epoch timestamp.", name);
    // Cutting the fraction serves the date text alone. 86399999.9 gives 1970-01-01, while the
    // stored value and the sort key keep the fraction.
    auto date = utc_date_of_millis(saturating_int64(value));
    if (!date) return fail("Attribute \"{}\" expects an epoch timestamp.", name);
    return ValidatedValue{value, std::move(*date), value};
  }
  if (type == "checkbox") {
    if (!value.is_boolean()) return fail("Attribute \"{}\" expects a boolean.", name);
    bool b = value.get<bool>();
    // The sort key is 0 or 1, so false comes before true in ascending order.
    return ValidatedValue{value, b ? "true" : "false", Json(b ? 1 : 0)};
  }
  if (type == "select") {
    if (!value.is_string()) return fail("Attribute \"{}\" expects an option id.", name);
    const auto options = attribute_options(attribute);
    const auto& id = value.get_ref<const std::string&>();
    // The search text is the option's label, not its id, so it reflects the options as they were
    // when the value was checked.
    for (const auto& option : options)
      if (option.id == id) return ValidatedValue{value, option.label, std::nullopt};
    return fail("Value is not a valid option of attribute \"{}\".", name);
  }
  if (type == "multi_select") {
    if (!value.is_array() || !all_strings(value))
      return fail("Attribute \"{}\" expects an array of option ids.", name);
    const auto options = attribute_options(attribute);
    const auto ids = strings_of(value);
    // One unknown id refuses the whole array. Repeated ids are kept and counted: ["b","a","b"]
    // gives three labels and the sort key 3.
    for (const auto& id : ids) {
      bool known = false;
      for (const auto& option : options) known = known || option.id == id;
      if (!known) return fail("Value contains an invalid option of attribute \"{}\".", name);
    }
    return ValidatedValue{value, join_lines(option_labels_for_ids(ids, options)),
                          Json(static_cast<std::int64_t>(ids.size()))};
  }
  if (type == "user") {
    if (!value.is_string()) return fail("Attribute \"{}\" expects a user id.", name);
    // Only the form is checked; the id isn't looked up, and there is no name to search or sort by.
    return ValidatedValue{value, std::nullopt, std::nullopt};
  }
  if (type == "multi_user") {
    if (!value.is_array() || !all_strings(value))
      return fail("Attribute \"{}\" expects an array of user ids.", name);
    // Search is present but empty here, unlike the single user type, and the sort key is the
    // number of ids.
    return ValidatedValue{value, std::string(), Json(static_cast<std::int64_t>(value.size()))};
  }
  // Refused whatever the value is, a string included.
  if (type == "note") return fail("Attribute \"{}\" is a note; set it with a string or open the note.", name);
  // An unknown type word is accepted as untyped rather than refused.
  return untyped(value);
}

// Name and type are required and reported in that order, before anything is written. The type word
// isn't checked against the known ones.
StoreResult<Json> attributes_insert(Connection& conn, std::string_view database, std::string_view org,
                                    std::int64_t now, const Json& args) {
  const std::string id = new_local_id();
  std::optional<std::string> object;
  // An object that isn't a string is dropped: the column becomes NULL and the document lacks the
  // member.
  if (const Json* o = json_member(args, "object"); o && o->is_string()) object = o->get<std::string>();
  auto name = string_arg(args, "name");
  if (!name) return std::unexpected(name.error());
  auto type = string_arg(args, "type");
  if (!type) return std::unexpected(type.error());
  const Json* config = json_member(args, "config");

  Json doc = Json::object();
  doc["_id"] = id;
  doc["_creationTime"] = now;
  doc["database"] = database;
  doc["org"] = org;
  if (object) doc["object"] = *object;
  doc["name"] = trim_unicode_white_space(*name);
  doc["type"] = *type;
  // A null config is left out here, while an update stores it.
  if (config && !config->is_null()) doc["config"] = *config;
  doc["updated_at"] = now;
  auto text = canonical_json_text(doc);
  if (!text) return std::unexpected(text.error());
  auto r = execute_cached(conn, "INSERT INTO attributes (id, object, doc) VALUES (?1, ?2, ?3)",
                          {std::string_view(id), sql_opt(object), std::string_view(*text)});
  if (!r) return std::unexpected(r.error());
  return Json(id);
}

// A null config pointer leaves the stored config alone, whereas a pointer to JSON null overwrites
// it with null. The name isn't trimmed as it is on insert.
StoreResult<void> update_attribute_fields(Connection& conn, std::string_view attribute,
                                          const std::optional<std::string>& name, const Json* config) {
  return change_stored_doc(conn, "attributes", attribute, [&](Json& d) {
    if (name) d["name"] = *name;
    if (config) d["config"] = *config;
  });
}

StoreResult<Json> attributes_update(Connection& conn, const Json& args) {
  std::optional<std::string> name;
  // A name of another type is ignored without an error, so the stored name stays.
  if (const Json* n = json_member(args, "name"); n && n->is_string()) name = n->get<std::string>();
  const Json* config = json_member(args, "config");
  auto attribute = string_arg(args, "attribute");
  if (!attribute) return std::unexpected(attribute.error());
  if (auto r = update_attribute_fields(conn, *attribute, name, config); !r) return std::unexpected(r.error());
  return Json(nullptr);
}

}  // namespace zentrova::store
