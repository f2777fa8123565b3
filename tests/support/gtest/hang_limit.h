#pragma once
// How long a test waits for the event it expects before it calls that a hang.
// A test waits on the event itself (a future, a child's exit, a file that
// appears); this deadline only ends a wait that would never end, so it is
// long enough that a busy, slow machine never reaches it while things go right.
#include <chrono>

namespace zentrova::test {

inline constexpr std::chrono::seconds kHangLimit{120};

}  // namespace zentrova::test
