#pragma once
// The harness family's rows in the command table.
#include <vector>

#include "commands/kit/dispatch.h"

namespace zentrova::commands::harness {

std::vector<kit::CommandRow> harness_rows();

}  // namespace zentrova::commands::harness
