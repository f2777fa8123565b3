#pragma once
// The harness's own records: the sign-in accounts and their file
// "accounts.json", the package registry's answer for one version, and the
// detection answer.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/coding_agents/record_reader.h"

namespace zentrova::commands::harness {

using coding_agents::Json;
using coding_agents::RecordReader;
using kit::HarnessKind;

struct Account {
  std::string id;
  std::string dir;  // the account's configuration folder
  std::string label;
  bool disabled = false;
  bool pending = false;  // a sign-in was started and has not completed
  std::optional<std::string> email;
  std::optional<std::string> plan;
  bool operator==(const Account&) const = default;
};

struct Registry {
  std::vector<Account> claude;
  std::vector<Account> codex;
  bool operator==(const Registry&) const = default;
};

struct PackageDist {
  std::string tarball;
  std::string integrity;  // "sha512-" and base64
};
struct PackageMeta {
  PackageDist dist;
};

struct CliDetectResult {
  bool installed = false;
  std::optional<std::string> path;
  std::optional<bool> logged_in;
};

std::expected<Account, std::string> read_account(RecordReader& r);
std::expected<Registry, std::string> read_registry(RecordReader& r);
std::expected<PackageMeta, std::string> read_package_meta(RecordReader& r);

// From whole texts: the file and the registry's answer.
std::expected<Registry, std::string> registry_from_text(std::string_view text);
std::expected<PackageMeta, std::string> package_meta_from_text(std::string_view text);

Json account_json(const Account& a);
// Indented, "claude" first: the text of "accounts.json".
std::string registry_text(const Registry& r);
Json detect_result_json(const CliDetectResult& r);

}  // namespace zentrova::commands::harness
