#pragma once
// The rule for a name from outside that becomes one component of a path: it
// can name neither a parent, nor the folder itself, nor anything below it.
#include <expected>
#include <string>
#include <string_view>

namespace zentrova::base {

// Accepts a non-empty text of ASCII letters, digits, "-" and "_" only (so
// never "." or ".."). Fails with "invalid path segment: " and the text; each
// component wraps that message in its own error.
std::expected<void, std::string> check_path_segment(std::string_view text);

}  // namespace zentrova::base
