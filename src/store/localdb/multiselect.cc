/*
 * Reads select options out of attribute JSON, finds the labels of selected ids and merges ids into
 * a set. attribute_options walks down to the array and leaves each element to option_from_json;
 * the list it returns is what option_labels_for_ids can search. Badly shaped JSON raises no error.
 */
#include "store/localdb/multiselect.h"

#include <algorithm>

namespace zentrova::store {

std::optional<AttributeOption> option_from_json(const Json& element) {
  if (!element.is_object()) return std::nullopt;
  auto id = element.find("id");
  if (id == element.end() || !id->is_string()) return std::nullopt;
  AttributeOption option{id->get<std::string>(), {}};
  // A label of another type, such as 7, counts as missing, so the option remains selectable by its
  // id.
  auto label = element.find("label");
  if (label != element.end() && label->is_string()) option.label = label->get<std::string>();
  return option;
}

std::vector<AttributeOption> attribute_options(const Json* attribute) {
  std::vector<AttributeOption> options;
  if (attribute == nullptr || !attribute->is_object()) return options;
  auto config = attribute->find("config");
  if (config == attribute->end() || !config->is_object()) return options;
  auto list = config->find("options");
  if (list == config->end() || !list->is_array()) return options;
  for (const auto& element : *list)
    if (auto option = option_from_json(element)) options.push_back(std::move(*option));
  return options;
}

std::vector<std::string> option_labels_for_ids(std::span<const std::string> ids,
                                               std::span<const AttributeOption> options) {
  std::vector<std::string> labels;
  labels.reserve(ids.size());
  for (const auto& id : ids) {
    // The search starts at the front for each id, and a repeated id gets its label again, so
    // labels and ids stay equal in length.
    auto it = std::find_if(options.begin(), options.end(),
                           [&](const AttributeOption& o) { return o.id == id; });
    labels.push_back(it == options.end() ? std::string() : it->label);
  }
  return labels;
}

void extend_id_set(std::unordered_set<std::string>& set, std::span<const std::string> ids) {
  set.reserve(set.size() + ids.size());
  set.insert(ids.begin(), ids.end());
}

}  // namespace zentrova::store
