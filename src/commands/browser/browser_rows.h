#pragma once
#include <vector>

#include "commands/kit/dispatch.h"

namespace zentrova::commands::browser {

std::vector<kit::CommandRow> browser_rows();

// The array of numbers the page reads for a fetched body, written out
// straight from the bytes.
std::string byte_array_json(const std::vector<std::uint8_t>& bytes);

}  // namespace zentrova::commands::browser
