#pragma once
// Files the user attaches to an agent conversation, stored in the session
// folder's "attachments" folder under a name that cannot leave it.
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "commands/agent/agent_state.h"
#include "shell/bridge.h"

namespace zentrova::commands::agent {

// Only [A-Za-z0-9._-] of the picked name ("file" when that leaves nothing),
// at most 64 bytes, keeping an extension of up to 16 bytes when it cuts.
std::string attachment_file_name(const std::optional<std::string>& picked);

// Headers "workspace" (required) and "file-name"; the body raw. Writes
// <root>/<workspace>/attachments/<tag>-<name>, the tag the first four bytes
// of the body's SHA-256 in hex, and answers that path.
std::expected<std::string, std::string> write_agent_attachment(const AgentState& state, const shell::Payload& body,
                                                               const std::map<std::string, std::string>& headers);

}  // namespace zentrova::commands::agent
