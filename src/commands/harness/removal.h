#pragma once
// The end of an installed build: the command that deletes a kind's build,
// and the start-up clearing of what interrupted installs left behind.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "commands/harness/harness_state.h"

namespace zentrova::commands::harness {

inline constexpr std::string_view kRemoveWhileRunning = "A run is still going. Stop it before deleting.";

// Refused while any agent session runs; otherwise, under the kind's install
// lock, stops the kind's sign-ins, forgets its sign-in probe outcomes and
// deletes <harness>/<kind word>. The accounts stay. Blocking.
std::expected<void, std::string> remove_harness(HarnessState& state, HarnessKind kind);

// Deletes every "*.part" entry directly inside `harness` (a link as a link);
// each failure is logged and the rest go on. Start-up runs it before the
// accounts are read.
void clear_partial_harness_downloads(const std::filesystem::path& harness);

}  // namespace zentrova::commands::harness
