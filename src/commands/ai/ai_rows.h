#pragma once
// The AI rows of the command table.
#include <vector>

#include "commands/kit/dispatch.h"

namespace zentrova::commands::ai {

std::vector<kit::CommandRow> ai_rows();

}  // namespace zentrova::commands::ai
