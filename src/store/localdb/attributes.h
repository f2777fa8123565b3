#pragma once
// Attribute documents and the type check that turns what the front end sends
// into a stored value with its search text and sort key.
#include <expected>
#include <optional>
#include <string>

#include "store/error.h"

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

}  // namespace zentrova::store
