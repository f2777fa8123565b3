#pragma once
// The user's home folder as the password database records it, for when HOME
// is unset or empty.
#include <optional>
#include <string>

namespace zentrova::base {

std::optional<std::string> passwd_home_dir();

}  // namespace zentrova::base
