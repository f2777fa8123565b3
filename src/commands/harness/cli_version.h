#pragma once
// "--version" of an outside coding-agent program: what the install checks a
// fresh build with and what detection shows.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>

#include "commands/kit/harness_kind.h"

namespace zentrova::commands::harness {

inline constexpr std::chrono::seconds kVersionProbeLimit{15};

// Runs `program --version` in `work_dir` with the kind's environment and no
// account, and answers its standard output (lossy UTF-8, trimmed). None when
// it cannot start, outlives `limit` (it is then killed), ends other than
// with status 0, or prints only white space. `done` runs once, on an io thread.
void probe_cli_version_async(boost::asio::io_context& io, const std::filesystem::path& program, kit::HarnessKind kind,
                             const std::filesystem::path& work_dir,
                             std::function<void(std::optional<std::string>)> done,
                             std::chrono::milliseconds limit = kVersionProbeLimit);

// The same, blocking; `io` must be run by another thread meanwhile.
std::optional<std::string> probe_cli_version(boost::asio::io_context& io, const std::filesystem::path& program,
                                             kit::HarnessKind kind, const std::filesystem::path& work_dir,
                                             std::chrono::milliseconds limit = kVersionProbeLimit);

}  // namespace zentrova::commands::harness
