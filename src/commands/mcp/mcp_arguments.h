#pragma once
// The arguments of a tool call against the tool's "inputSchema", checked
// before the call reaches the front end, so that a wrong call is answered
// with the field that is wrong instead of whatever the tool makes of it.
// The check knows the keywords tool schemas use (type, enum, const,
// properties, required, additionalProperties, items, the length, count and
// range bounds, anyOf, oneOf, allOf); other keywords are not checked.
#include <optional>
#include <string>

#include "commands/mcp/mcp_state.h"

namespace zentrova::commands::mcp {

// None when `arguments` fits `schema`; otherwise what is wrong, naming the
// field ("\"limit\" must be of type integer"). A tool without a schema
// takes any arguments.
std::optional<std::string> argument_problem(const Json& schema, const Json& arguments);

}  // namespace zentrova::commands::mcp
