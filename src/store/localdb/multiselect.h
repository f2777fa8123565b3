#pragma once
// Options of select and multi-select attributes, and the id set a trash
// restore uses to pick its records.
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "store/error.h"

namespace zentrova::store {

struct AttributeOption {
  std::string id;
  std::string label;
  bool operator==(const AttributeOption&) const = default;
};

// One element of "/config/options": an object with a string "id"; the label
// is its string "label" or the empty text. Anything else gives none.
std::optional<AttributeOption> option_from_json(const Json& element);

// The options of an attribute document in array order; none when the
// document has no array at "/config/options".
std::vector<AttributeOption> attribute_options(const Json* attribute);

// One label per selected id, in the ids' order: the label of the first option
// whose id matches byte for byte. The caller has made sure every id is an
// option (an unknown id gives the empty text).
std::vector<std::string> option_labels_for_ids(std::span<const std::string> ids,
                                               std::span<const AttributeOption> options);

// Inserts every id; repeats collapse into one entry.
void extend_id_set(std::unordered_set<std::string>& set, std::span<const std::string> ids);

}  // namespace zentrova::store
