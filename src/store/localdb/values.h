#pragma once
// Cells of the "values" table: a record's plain value under an attribute,
// and the cell note that stands in for the value of a note attribute.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/localdb/sqlite.h"

namespace zentrova::store {

// Reads a stored document, lets `change` set members on it, stamps
// updated_at with the clock when the stored document was an object, and
// writes it back. A missing row (or one that is no object) is
// "doc not found: {table}/{id}".
StoreResult<void> change_stored_doc(Connection& conn, std::string_view table, std::string_view id,
                                    const std::function<void(Json&)>& change);

// Cell notes that value writes trashed during one mutation, all under one
// trash stamp; the mutation moves them to the trash together afterwards.
struct DisplacedNotes {
  std::int64_t stamp = 0;
  std::vector<std::string> ids;  // without repeats, in the order trashed
  void add(const std::string& id);
};

// The id of the live unclaimed row of a cell (a plain value or a cell note).
StoreResult<std::optional<std::string>> live_plain_value_id(Connection& conn, std::string_view record,
                                                            std::string_view attribute);
// The live plain value of a cell, cell notes left out.
StoreResult<std::optional<Json>> plain_cell_doc(Connection& conn, std::string_view record,
                                                std::string_view attribute);
// Whether the cell's live row is its note.
StoreResult<bool> cell_holds_note(Connection& conn, std::string_view record, std::string_view attribute);

// The key of the cell's note; creates the note row and its empty first
// snapshot when the cell has no live row.
StoreResult<std::string> ensure_cell_note(Connection& conn, std::string_view database, std::string_view org,
                                          std::string_view record, std::string_view attribute);

// Rewrites the summary, search and sort texts of cell note `id` from its note
// document.
StoreResult<void> refresh_cell_note_summary(Connection& conn, std::string_view id, const Json& note);

// Checks doc["value"] against the cell's attribute (null when there is none),
// sets the checked value with its search and sort texts (a value that does not
// fit is kept as sent and logged), and upserts the plain value row `id`.
StoreResult<void> store_checked_plain_value(Connection& conn, const Json* attribute, std::string_view id,
                                            std::string_view record, std::string_view attr_id, Json& doc);

// Writes one cell: a typed plain value, a note text, or (for an empty value)
// the removal of the cell. `value` null means no value was sent.
StoreResult<void> write_value(Connection& conn, std::string_view database, std::string_view org,
                              std::string_view record, std::string_view attribute, const Json* value,
                              DisplacedNotes& displaced);

// values:update: reads record, attribute and the optional value from args.
StoreResult<Json> values_update(Connection& conn, std::string_view database, std::string_view org,
                                const Json& args, DisplacedNotes& displaced);

}  // namespace zentrova::store
