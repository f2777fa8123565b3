#pragma once
// Whether this run is CI's (CI=true), where a test that misses a package, a
// tool or a shared file fails rather than skips.
#include <cstdlib>
#include <string_view>

namespace zentrova::test {

inline bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci && std::string_view(ci) == "true";
}

}  // namespace zentrova::test
