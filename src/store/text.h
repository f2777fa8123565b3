#pragma once
// Small text checks shared by the store commands.
#include <string>
#include <string_view>

namespace zentrova::store {

bool is_valid_utf8(std::string_view text);
// Invalid sequences each become U+FFFD.
std::string lossy_utf8(std::string_view text);

}  // namespace zentrova::store
