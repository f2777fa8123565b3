#pragma once
// Test fixtures of the harness install: package tarballs made with
// libarchive, their integrity values, and a stand-in package registry over
// TLS on 127.0.0.1 that answers by path.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/harness/harness_state.h"
#include "http_stub.h"

namespace zentrova::commands::harness::fixtures {

struct TarEntry {
  enum class Type { file, folder, symlink, hardlink, fifo };
  std::string path;
  std::string content;  // a file's bytes
  Type type = Type::file;
  unsigned mode = 0644;
  std::string target;  // of a link
};
// A gzip-compressed tar of the entries, in order.
std::string make_tgz(const std::vector<TarEntry>& entries);

// "sha512-" and the Base64 of the bytes' SHA-512.
std::string sha512_integrity(std::string_view bytes);

// The stand-in coding-agent program's bytes (its kind follows its file name).
std::string fake_agent_bytes();

// The packages as the registry would publish them.
std::string claude_package();
std::string codex_package();

// The registry paths of the pinned packages' version documents.
inline constexpr std::string_view kClaudeDocPath = "/@anthropic-ai%2Fclaude-agent-sdk-linux-x64/0.3.321";
inline constexpr std::string_view kCodexDocPath = "/@openai%2Fcodex/0.167.2-linux-x64";

class StandInRegistry {
 public:
  explicit StandInRegistry(const std::filesystem::path& dir);

  // Answers `path` with `answer` from now on; unknown paths get 404.
  void route(std::string path, test::StubAnswer answer);
  // The kind's version document naming <base>/tarballs/<kind>.tgz with the
  // integrity of `tarball` (or `integrity` when given), and that tarball.
  void publish(HarnessKind kind, const std::string& tarball, std::optional<std::string> integrity = std::nullopt);
  std::string tarball_path(HarnessKind kind) const;

  // Settings that point installs here and trust the stand-in's authority.
  HarnessInstallSettings settings() const;
  std::size_t requests_to(std::string_view path) const;
  std::size_t request_count() const { return stub_.requests().size(); }

 private:
  std::filesystem::path ca_file_;
  mutable std::mutex mutex_;
  std::map<std::string, test::StubAnswer, std::less<>> routes_;
  test::HttpStub stub_;
};

}  // namespace zentrova::commands::harness::fixtures
