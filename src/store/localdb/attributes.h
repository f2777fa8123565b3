#pragma once
// Attribute documents and the type check that turns what the front end sends
// into a stored value with its search text and sort key.
#include <expected>
#include <optional>
#include <string>

#include "store/localdb/sqlite.h"

namespace zentrova::store {

struct ValidatedValue {
  Json value;
  std::optional<std::string> search;
  std::optional<Json> sorting;
};

// Checks `value` against the attribute's type. `attribute` may be null (no
// attribute document): the value is then taken untyped, as is a document
// without a known type word. The error is the message shown to the user;
// callers store the value unchecked and log the message.
std::expected<ValidatedValue, std::string> validate_attribute_value(const Json* attribute,
                                                                    const Json& value);

// The UTC calendar date ("%Y-%m-%d") of a millisecond count; none when the
// date lies outside the calendar's range.
std::optional<std::string> utc_date_of_millis(std::int64_t millis);

// attributes:insert: the new attribute's id. `now` is the mutation's time.
StoreResult<Json> attributes_insert(Connection& conn, std::string_view database, std::string_view org,
                                    std::int64_t now, const Json& args);

// attributes:update: a string name as sent, a present config replaced whole
// (null included).
StoreResult<void> update_attribute_fields(Connection& conn, std::string_view attribute,
                                          const std::optional<std::string>& name, const Json* config);
StoreResult<Json> attributes_update(Connection& conn, const Json& args);

}  // namespace zentrova::store
