/*
 * Holds the pinned versions of both programs and derives from them the package to install and the
 * place of its executable. managed_harness_binary builds its path from harness_package, so a
 * changed package layout moves the lookup with it.
 */
#include "commands/coding_agents/packages.h"

#include <fmt/format.h>

namespace zentrova::commands::coding_agents {

CliVersion pinned_cli_version_parts(HarnessKind kind) {
  return kind == HarnessKind::claude ? CliVersion{2, 1, 321} : CliVersion{0, 167, 2};
}

std::string pinned_cli_version(HarnessKind kind) {
  auto v = pinned_cli_version_parts(kind);
  return fmt::format("{}.{}.{}", v.major, v.minor, v.patch);
}

std::expected<HarnessPackage, std::string> harness_package(HarnessKind kind, std::string_view platform) {
  if (platform != kPlatformKey) return std::unexpected(fmt::format("no {} package for platform {}", kit::kind_word(kind), platform));
  // The package has its own version, 0.3.321, while the executable reports 2.1.321; the two are
  // separate literals, so changing one leaves the other as it was.
  if (kind == HarnessKind::claude)
    return HarnessPackage{fmt::format("@anthropic-ai%2Fclaude-agent-sdk-{}", platform), fmt::format("0.3.{}", 321),
                          "claude", std::nullopt};
  std::filesystem::path vendor = std::filesystem::path("vendor") / "x86_64-unknown-linux-musl";
  // Codex's package version is built from the reported one plus the platform: "0.167.2-linux-x64".
  return HarnessPackage{"@openai%2Fcodex", fmt::format("{}-{}", pinned_cli_version(kind), platform),
                        vendor / "bin" / "codex", vendor};
}

std::optional<std::filesystem::path> managed_harness_binary(const std::filesystem::path& harness, HarnessKind kind) {
  auto package = harness_package(kind);
  if (!package) return std::nullopt;
  auto candidate = harness / kit::kind_word(kind) / package->binary;
  std::error_code ec;
  (void)std::filesystem::status(candidate, ec);  // follows links
  // A missing file sets ec as well, so absence and an unreadable path both end here.
  if (ec) return std::nullopt;
  return candidate;
}

}  // namespace zentrova::commands::coding_agents
