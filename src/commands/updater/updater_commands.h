#pragma once
// The update commands: `check_for_update` finds, downloads and verifies a
// newer release (installing it at once where the running copy can be
// replaced without privileges); `restart_to_update` installs what waits and
// restarts. Between the two the release waits in `UpdaterState`.
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/kit/app_error.h"
#include "shell/updater/updater.h"

namespace zentrova::commands::updater {

using kit::AppError;
namespace su = shell::updater;

inline constexpr std::string_view kLogTarget = "zentrova_desktop_lib::commands::updater";

// A release the check has taken: "ready" with its package, or "installed"
// (the package is in place, only a restart is missing) without.
struct PendingUpdate {
  struct Package {
    su::Update update;
    std::string bytes;
  };
  std::string version;
  std::optional<Package> package;
};

// No pending record: "empty". The lock is held only to read or replace the
// record, never across a transfer or an installation.
struct UpdaterState {
  std::mutex mutex;
  std::optional<PendingUpdate> pending;
};

// Runs a job of blocking work to its end; an error when it did not get there.
using JobRunner = std::function<std::expected<void, std::string>(const std::function<void()>& job)>;
// On the calling thread, which the commands' rows already put on the blocking pool.
std::expected<void, std::string> run_job_here(const std::function<void()>& job);

struct UpdaterDeps {
  su::UpdaterSettings settings;
  JobRunner run_job = run_job_here;
  // Restarts the application; returns only when it could not, with the reason.
  std::function<std::string()> restart;
};

// The updater's settings from the "updater" section of the configuration,
// the running version and the process's environment (AppImage, package kind).
su::UpdaterSettings settings_from_config(const nlohmann::ordered_json& section, std::string version);

// The version text of the release that is ready or installed, or none.
std::expected<std::optional<std::string>, AppError> check_for_update(UpdaterState& state, const UpdaterDeps& deps);

// Installs a ready package (verified again) and restarts; answers only on failure.
std::expected<void, AppError> restart_to_update(UpdaterState& state, const UpdaterDeps& deps);

}  // namespace zentrova::commands::updater
