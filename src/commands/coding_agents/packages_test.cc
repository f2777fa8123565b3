/*
 * Checks the pinned package data of both kinds and then the lookup of an installed executable. The
 * lookup test builds small folder trees in a temporary directory and compares the path returned
 * with the one expected.
 */
#include "commands/coding_agents/packages.h"

#include <fstream>

#include <gtest/gtest.h>

#include "test_support.h"

namespace zentrova::commands::coding_agents {
namespace {

namespace fs = std::filesystem;

// The expected values are written out as literals, so a new pinned version has to be entered here
// as well.
TEST(HarnessPackages, PinnedPackagesAndVersionsOfBothKinds) {
  auto claude = harness_package(HarnessKind::claude);
  ASSERT_TRUE(claude.has_value());
  EXPECT_EQ(claude->name, "@anthropic-ai%2Fclaude-agent-sdk-linux-x64");
  EXPECT_EQ(claude->version, "0.3.321");
  EXPECT_EQ(claude->binary, fs::path("claude"));
  EXPECT_EQ(claude->vendor, std::nullopt);

  auto codex = harness_package(HarnessKind::codex);
  ASSERT_TRUE(codex.has_value());
  EXPECT_EQ(codex->name, "@openai%2Fcodex");
  EXPECT_EQ(codex->version, "0.167.2-linux-x64");
  EXPECT_EQ(codex->binary, fs::path("vendor/x86_64-unknown-linux-musl/bin/codex"));
  EXPECT_EQ(codex->vendor, fs::path("vendor/x86_64-unknown-linux-musl"));

  EXPECT_EQ(pinned_cli_version(HarnessKind::claude), "2.1.321");
  EXPECT_EQ(pinned_cli_version(HarnessKind::codex), "0.167.2");
  // A platform other than kPlatformKey yields an error, not a package for linux-x64.
  EXPECT_FALSE(harness_package(HarnessKind::claude, "darwin-arm64").has_value());
}

// Makes the parent folders first, since opening an ofstream does not create them. The file gets no
// execute permission here, and the lookup finds it all the same, because it reads the path's
// status and not its mode.
void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "#!/bin/sh\n";
}

// The rows put files at the right path, at a wrong one, or behind a link. Codex's executable
// directly in "codex/" does not count, as its package keeps it under the vendor folder.
TEST(HarnessPackages, ManagedBinaryIsFoundOnlyAtItsPackagePath) {
  struct Case {
    const char* what;
    HarnessKind kind;
    std::function<void(const fs::path& harness)> setup;
    std::optional<fs::path> found;  // relative to the harness folder
  };
  const Case cases[] = {
      {"no kind folder", HarnessKind::claude, [](const fs::path&) {}, std::nullopt},
      {"claude executable", HarnessKind::claude, [](const fs::path& h) { touch(h / "claude/claude"); }, "claude/claude"},
      {"codex at its vendor path", HarnessKind::codex,
       [](const fs::path& h) { touch(h / "codex/vendor/x86_64-unknown-linux-musl/bin/codex"); },
       "codex/vendor/x86_64-unknown-linux-musl/bin/codex"},
      {"codex directly in the kind folder", HarnessKind::codex, [](const fs::path& h) { touch(h / "codex/codex"); },
       std::nullopt},
      {"claude in the codex folder", HarnessKind::codex, [](const fs::path& h) { touch(h / "codex/claude"); },
       std::nullopt},
      {"link to an existing file", HarnessKind::claude,
       [](const fs::path& h) {
         // The target lies outside the kind's folder, and the result must still be the link's own
         // path, not the target's.
         touch(h / "elsewhere/real");
         fs::create_directories(h / "claude");
         fs::create_symlink(h / "elsewhere/real", h / "claude/claude");
       },
       "claude/claude"},
      {"dangling link", HarnessKind::claude,
       [](const fs::path& h) {
         fs::create_directories(h / "claude");
         // The link itself exists but "gone" does not; a lookup that did not follow links would
         // find it.
         fs::create_symlink(h / "gone", h / "claude/claude");
       },
       std::nullopt},
  };
  for (const auto& c : cases) {
    // A fresh directory for the row keeps files of an earlier one from being found.
    test::TempDataDir dir;
    auto harness = dir.path() / "harness";
    c.setup(harness);
    auto found = managed_harness_binary(harness, c.kind);
    if (c.found)
      EXPECT_EQ(found, harness / *c.found) << c.what;
    else
      EXPECT_EQ(found, std::nullopt) << c.what;
  }
}

}  // namespace
}  // namespace zentrova::commands::coding_agents
