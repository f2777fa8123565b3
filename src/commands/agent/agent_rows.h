#pragma once
// The agent sessions' rows in the command table.
#include <vector>

#include "commands/kit/dispatch.h"

namespace zentrova::commands::agent {

std::vector<kit::CommandRow> agent_rows();

}  // namespace zentrova::commands::agent
