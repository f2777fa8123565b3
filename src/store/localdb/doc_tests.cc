/*
 * Answers small questions about JSON documents and builds the label that names a note. Most
 * functions look a member up with json_member and test its type before reading it, so a missing or
 * oddly typed member gives a plain answer and no exception. Only note_label reads the database,
 * and it passes a read error on to its caller.
 */
#include "store/localdb/doc_tests.h"

#include <algorithm>

#include "store/localdb/json.h"
#include "store/localdb/rows.h"

namespace zentrova::store {
namespace {

// Lives as long as the program, so same_page_and_field can return a reference to it in place of a
// missing member.
const Json kNull = nullptr;

}  // namespace

bool doc_key_changed(const Json& before, const Json& after, std::string_view key) {
  if (key == "updated_at" || key == "deletedAt") return false;
  const Json* b = json_member(before, key);
  const Json* a = json_member(after, key);
  // Absence is settled before the values are compared, as both pointers must be valid for
  // json_equal.
  if (!a && !b) return false;
  if (!a || !b) return true;
  return !json_equal(*b, *a);
}

bool attribute_in_list(const Json& doc, std::span<const std::string> attributes) {
  const Json* a = json_member(doc, "attribute");
  if (!a || !a->is_string()) return false;
  const auto& id = a->get_ref<const std::string&>();
  return std::find(attributes.begin(), attributes.end(), id) != attributes.end();
}

bool differs_from_excluded(const std::optional<std::string>& excluded, std::string_view text) {
  return !excluded || *excluded != text;
}

bool same_page_and_field(const Json& a, const Json& b) {
  auto get = [](const Json& f, std::string_view k) -> const Json& {
    const Json* m = json_member(f, k);
    return m ? *m : kNull;
  };
  return json_equal(get(a, "page"), get(b, "page")) && json_equal(get(a, "field"), get(b, "field"));
}

bool page_equals(const Json& fragment, std::string_view page) {
  const Json* p = json_member(fragment, "page");
  return p && p->is_string() && p->get_ref<const std::string&>() == page;
}

std::vector<std::string> string_items(const Json* array) {
  std::vector<std::string> out;
  if (!array || !array->is_array()) return out;
  for (const auto& item : *array)
    if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

StoreResult<std::string> note_label(Connection& conn, const Json& value_doc) {
  auto attribute = read_doc(conn, "attributes", json_string_or_empty(value_doc, "attribute"));
  if (!attribute) return std::unexpected(attribute.error());
  std::string attribute_name = "Note";
  // An absent row is no error here: the default "Note" stands, as it does for a name that is not a
  // string. An empty string is kept.
  if (*attribute) {
    const Json* name = json_member(**attribute, "name");
    if (name && name->is_string()) attribute_name = name->get<std::string>();
  }
  std::string record = json_string_or_empty(value_doc, "record");
  auto product = product_name(conn, record);
  if (!product) return std::unexpected(product.error());
  return attribute_name + " \u00b7 " + (*product ? **product : record);
}

}  // namespace zentrova::store
