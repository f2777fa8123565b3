#pragma once
// Which pinned package and executable belong to each outside coding-agent
// program, the version that executable reports, and where the installed
// executable lies, so that installation, removal and sign-in agree on them.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commands/kit/harness_kind.h"

namespace zentrova::commands::coding_agents {

using kit::HarnessKind;

// The only platform with packages.
inline constexpr std::string_view kPlatformKey = "linux-x64";

struct HarnessPackage {
  // The package's path segment in the registry, its scope's slash as "%2F".
  std::string name;
  std::string version;
  // The executable, relative to the package root and to the kind's folder.
  std::filesystem::path binary;
  // When present, the only folder of the package that is extracted.
  std::optional<std::filesystem::path> vendor;
};

std::expected<HarnessPackage, std::string> harness_package(HarnessKind kind, std::string_view platform = kPlatformKey);

struct CliVersion {
  std::uint32_t major, minor, patch;
};
// The version the installed executable itself reports.
CliVersion pinned_cli_version_parts(HarnessKind kind);
// "2.1.321", "0.167.2".
std::string pinned_cli_version(HarnessKind kind);

// <harness>/<kind word>/<binary> when that path's metadata can be read (links
// followed, so a dangling link counts as absent); none otherwise.
std::optional<std::filesystem::path> managed_harness_binary(const std::filesystem::path& harness, HarnessKind kind);

}  // namespace zentrova::commands::coding_agents
