#pragma once
// The shell's updater: asks the release server for its manifest, downloads
// the package it offers into memory, checks the package's minisign signature
// against the configured key, and puts a verified package in place of the
// running copy. Nothing downloaded reaches the disk before it is verified.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/updater/semver.h"

namespace zentrova::shell::updater {

// The kind of package the running copy was installed from.
enum class BundleType { unknown, appimage, deb, rpm };
// "appimage", "deb", "rpm"; "unknown" for none.
std::string_view bundle_type_name(BundleType type);

// Runs a program (argv[0] an absolute path) to its end: its exit status, or
// why it could not run.
using ProgramRunner = std::function<std::expected<int, std::string>(const std::vector<std::string>& argv)>;
std::expected<int, std::string> run_program(const std::vector<std::string>& argv);

struct UpdaterSettings {
  // Manifest address templates, tried in order.
  std::vector<std::string> endpoints;
  // Base64 of a minisign public-key file.
  std::string pubkey;
  std::string current_version;
  BundleType bundle_type = BundleType::unknown;
  // The AppImage file the process runs from, when it runs from one.
  std::optional<std::filesystem::path> appimage;
  // The whole request, connection included.
  std::chrono::seconds timeout{30};
  // The most a manifest or a package may weigh; a larger answer fails the
  // request and nothing of it is kept.
  std::size_t max_manifest_bytes = 1 << 20;
  std::size_t max_package_bytes = std::size_t{512} << 20;
  std::string user_agent = "zentrova-desktop";
  // Set by tests only: a PEM file of one more certificate authority that TLS
  // trusts (the system store still counts). The program never sets it.
  std::optional<std::filesystem::path> extra_ca_file;
  // Installs a system package with administrator rights; `run_program` when empty.
  ProgramRunner run_privileged;
};

// A release newer than the running copy, and what it takes to install it.
struct Update {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string download_url;
  // Base64 of the package's minisign signature file.
  std::string signature;
  // The settings of the check; their timeout is the download's.
  UpdaterSettings settings;
};

// Error texts shared with the commands and their tests.
inline constexpr std::string_view kNoEndpoints = "Updater does not have any endpoints set.";
inline constexpr std::string_view kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";
inline constexpr std::string_view kNoValidRelease = "Could not fetch a valid release JSON from the remote";
inline constexpr std::string_view kUnsuccessfulStatus = "update endpoint did not respond with a successful status code";
inline constexpr std::string_view kInstallFailed = "Failed to install package";
inline constexpr std::string_view kDebInstallFailed = "Failed to install .deb package";
inline constexpr std::string_view kAuthenticationFailed = "Authentication failed or was cancelled";

class Updater {
 public:
  // Fails without endpoints, with an endpoint that is not https, and with a
  // public key or running version that cannot be read.
  static std::expected<Updater, std::string> build(UpdaterSettings settings);

  // Each endpoint in turn until one answers: 204 is no update, a manifest
  // whose version is greater than the running one is an update. A failure
  // moves on to the next endpoint; when all fail, the last failure counts.
  std::expected<std::optional<Update>, std::string> check() const;

 private:
  UpdaterSettings settings_;
  SemVer current_;
};

// The endpoint address with its placeholders filled in (each also in its
// percent-encoded form).
std::string fill_endpoint(std::string_view templ, const UpdaterSettings& settings);

// Reads a manifest: an update when its version is greater than `current`,
// none when it is not.
std::expected<std::optional<Update>, std::string> release_from_manifest(std::string_view body,
                                                                        const UpdaterSettings& settings,
                                                                        const SemVer& current);

// Downloads the package into memory and verifies its signature, whose trusted
// comment must name the package's file and the offered version
// ("timestamp:...<TAB>file:<name><TAB>version:<version>"): a package signed
// for another release is not accepted in place of this one.
std::expected<std::string, std::string> download(const Update& update);

// Verifies the package again, then installs it by the running copy's kind:
// an AppImage is replaced in place, a deb goes to the system's package tool
// through a desktop password prompt; other kinds are not installable.
std::expected<void, std::string> install(const Update& update, std::string_view bytes);

// The AppImage the process runs from: `appimage` (the APPIMAGE variable) when
// it is an absolute path of a regular file and the executable lies inside the
// image's mount `appdir` (APPDIR). A variable inherited from some other
// AppImage therefore names nothing.
std::optional<std::filesystem::path> running_appimage(const std::optional<std::string>& appimage,
                                                      const std::optional<std::string>& appdir,
                                                      const std::filesystem::path& executable);

// The running executable, without the " (deleted)" mark of a replaced file.
std::filesystem::path current_executable();

// The running copy's kind: AppImage when `appimage` is set, deb when the
// package database owns the executable, else unknown.
BundleType detect_bundle_type(const std::optional<std::filesystem::path>& appimage);

}  // namespace zentrova::shell::updater
