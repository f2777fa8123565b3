#pragma once
// Installation of the application's own build of an outside coding-agent
// program: the pinned test of the build in place, and the download from the
// package registry, checked against its SHA-512 integrity, unpacked into a
// staging folder and swapped into place.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/io_context.hpp>

#include "commands/harness/harness_state.h"
#include "commands/coding_agents/packages.h"

namespace zentrova::commands::harness {

// Receives each progress record of an install ({"type": …} first); a
// receiver that has gone simply drops them.
using InstallSink = std::function<void(const Json&)>;

Json install_event(std::string_view type);
Json downloading_event(std::uint64_t received, std::optional<std::uint64_t> total);
Json done_event(std::string_view path, std::string_view version);
Json failed_event(std::string_view message);

// Progress is reported once per this many bytes written.
inline constexpr std::uint64_t kProgressStep = 4 * 1024 * 1024;

// The kind's install lock, made on first use; installation and removal hold
// it for their whole run.
std::shared_ptr<std::mutex> harness_install_lock(HarnessState& state, HarnessKind kind);

// The first white-space-separated word whose first three "."-pieces are
// unsigned 32-bit numbers.
std::optional<coding_agents::CliVersion> parse_version_triple(std::string_view text);

// The record ("<version> <size>") must name `want` and, when its size word is
// a number, `size`; without one, the probe must report the kind's pinned
// CLI version.
bool matches_pinned_build(const std::optional<std::string>& record, const std::optional<std::string>& probe_output,
                          std::string_view want, std::uint64_t size, HarnessKind kind);

// Writes <folder>/.version: the version and the executable's size (the
// version alone when the size cannot be read). Failures are only logged.
void record_installed_version(const std::filesystem::path& folder, std::string_view version,
                              const std::filesystem::path& executable);

struct InstalledBuild {
  std::string path;  // lossy UTF-8
  bool pinned = false;
};
// None when no executable is in place. Without a record the executable is
// asked for its version (blocking; `io` must be run by another thread).
std::optional<InstalledBuild> installed_harness_build(HarnessState& state, HarnessKind kind,
                                                      boost::asio::io_context& io);

struct DownloadedBuild {
  std::string path;
  std::string version;  // the executable's whole trimmed answer
};
// Everything from "resolving" to the version check of the placed build.
// Blocking: runs on the blocking pool.
std::expected<DownloadedBuild, std::string> download_harness(const std::filesystem::path& harness,
                                                             const std::filesystem::path& kind_folder,
                                                             const InstallSink& sink, HarnessKind kind,
                                                             const HarnessInstallSettings& settings,
                                                             boost::asio::io_context& io);

// The command's body: the executable's path, or the message also sent in
// the "failed" record.
std::expected<std::string, std::string> install_harness(HarnessState& state, HarnessKind kind, const InstallSink& sink,
                                                        boost::asio::io_context& io);

}  // namespace zentrova::commands::harness
