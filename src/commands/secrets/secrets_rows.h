#pragma once
// The secret rows of the command table.
#include <vector>

#include "commands/kit/dispatch.h"

namespace zentrova::commands::secrets {

std::vector<kit::CommandRow> secrets_rows();

}  // namespace zentrova::commands::secrets
