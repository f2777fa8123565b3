#pragma once
// The file-saving rows of the command table.
#include <vector>

#include "commands/kit/dispatch.h"

namespace zentrova::commands::files {

std::vector<kit::CommandRow> files_rows();

}  // namespace zentrova::commands::files
