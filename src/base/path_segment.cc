/*
 * Accepts a name only when it is non-empty and made wholly of permitted ASCII bytes.
 */
#include "base/path_segment.h"

namespace zentrova::base {

std::expected<void, std::string> check_path_segment(std::string_view text) {
  // Bytes of non-ASCII UTF-8 characters are 0x80 or more, outside these ranges.
  auto allowed = [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  };
  bool ok = !text.empty();
  for (unsigned char c : text) ok = ok && allowed(c);
  if (!ok) return std::unexpected("invalid path segment: " + std::string(text));
  return {};
}

}  // namespace zentrova::base
