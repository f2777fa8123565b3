#pragma once
// The endpoint's command bodies: opening a session (and the shared server on
// the first one), closing it, and the front end's answer to a waiting call.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/mcp/mcp_state.h"

namespace zentrova::commands::mcp {

// {"url","config","token"}; the server is bound on the runtime's io_context
// by the first start that succeeds.
std::expected<Json, std::string> mcp_start(const std::shared_ptr<McpState>& state, std::vector<ToolDescriptor> tools,
                                           std::optional<std::string> instructions, CallChannel on_call);

// Ends the token's session; its waiting calls are answered as cancelled.
// A token that is not registered does nothing.
void mcp_stop(McpState& state, const std::string& token);

// Answers the waiting call `id`: the error when given, else the content (with
// the structured value), else the value (null when absent). An id with no
// waiting call is ignored.
void mcp_resolve(McpState& state, const std::string& id, std::optional<Json> value, std::optional<Json> content,
                 std::optional<Json> structured, std::optional<std::string> error);

}  // namespace zentrova::commands::mcp
