#pragma once
// The MCP endpoint's rows of the command table.
#include <vector>

#include "commands/kit/dispatch.h"

namespace zentrova::commands::mcp {

std::vector<kit::CommandRow> mcp_rows();

}  // namespace zentrova::commands::mcp
