#pragma once
// Small rules over stored documents that the journal, trash, restore and the
// mutations share.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/localdb/sqlite.h"

namespace zentrova::store {

// Whether a member counts as changed between two images of a document: never
// for "updated_at" and "deletedAt"; otherwise presence on one side only, or
// values that are not strictly equal (a null member differs from an absent one).
bool doc_key_changed(const Json& before, const Json& after, std::string_view key);

// The document's "attribute" is a string listed in `attributes`.
bool attribute_in_list(const Json& doc, std::span<const std::string> attributes);

// True without an excluded text, or when the text differs from it.
bool differs_from_excluded(const std::optional<std::string>& excluded, std::string_view text);

// Two settings fragments stand for the same cell: equal "page" and "field",
// a missing member (or a fragment that is not an object) counting as null.
bool same_page_and_field(const Json& a, const Json& b);

// The fragment's "page" is the string `page`.
bool page_equals(const Json& fragment, std::string_view page);

// The strings among an array's items, in order; nothing for a non-array.
std::vector<std::string> string_items(const Json* array);

// "{attribute name} · {product name}" naming a note in messages: "Note" when
// the attribute is unknown, the record id itself when no product has it.
StoreResult<std::string> note_label(Connection& conn, const Json& value_doc);

}  // namespace zentrova::store
