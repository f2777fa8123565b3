#pragma once
// Semantic versions (MAJOR.MINOR.PATCH, an optional pre-release after "-" and
// build metadata after "+") and their precedence.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentrova::shell::updater {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers
  std::string build;             // ignored by precedence

  // None when `text` is not a semantic version. A leading "v" is accepted,
  // as release tags are often written.
  static std::optional<SemVer> parse(std::string_view text);
  std::string to_string() const;
};

// Precedence: build metadata does not count; a pre-release sorts below its
// release; numeric identifiers compare as numbers and below alphanumeric ones.
std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
inline bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }

}  // namespace zentrova::shell::updater
