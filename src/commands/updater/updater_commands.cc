/*
 * Takes a release from the server to the running installation in two commands that share one
 * pending record. The check downloads a newer release and either installs it at once, leaving a
 * record without a package, or stores the package for later. The restart takes a stored package
 * out, installs it and calls the restart hook. Both copy or move what they need out of the state
 * under its mutex, so network and installer work run unlocked.
 */
#include "commands/updater/updater_commands.h"

#include <unistd.h>

#include <cstdlib>
#include <exception>

#include <fmt/format.h>

#include "base/log.h"

namespace zentrova::commands::updater {
namespace {

constexpr std::chrono::seconds kCheckTimeout{30};
constexpr std::chrono::seconds kDownloadTimeout{1800};

// A variable set to nothing gives an empty string, not none.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// Installed at once only where the user may replace the image without
// privileges: the folder holding it must be writable.
bool installs_in_place(const su::UpdaterSettings& settings) {
  return settings.appimage && ::access(settings.appimage->parent_path().c_str(), W_OK) == 0;
}

// Installs on the job runner: the job's failure is the shell's, the
// installer's the updater's.
std::expected<void, AppError> install_as_job(const UpdaterDeps& deps, const PendingUpdate::Package& package) {
  // Starts out as success, so whether the job ran must be checked first: a job that never ran
  // would otherwise pass for an installation.
  std::expected<void, std::string> installed;
  auto ran = deps.run_job([&] { installed = su::install(package.update, package.bytes); });
  if (!ran) return std::unexpected(AppError::shell(ran.error()));
  if (!installed) return std::unexpected(AppError::updater(installed.error()));
  return {};
}

}  // namespace

std::expected<void, std::string> run_job_here(const std::function<void()>& job) {
  try {
    job();
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("blocking job failed: {}", e.what()));
  } catch (...) {
    return std::unexpected(std::string("blocking job failed"));
  }
  return {};
}

su::UpdaterSettings settings_from_config(const nlohmann::ordered_json& section, std::string version) {
  su::UpdaterSettings s;
  // A section that is no object leaves endpoints and key empty; endpoint entries that are not
  // strings are skipped.
  if (section.is_object()) {
    if (auto it = section.find("endpoints"); it != section.end() && it->is_array())
      for (const auto& e : *it)
        if (e.is_string()) s.endpoints.push_back(e.get<std::string>());
    if (auto it = section.find("pubkey"); it != section.end() && it->is_string()) s.pubkey = it->get<std::string>();
  }
  s.current_version = std::move(version);
  // Must come before the bundle type, which is detected from it.
  s.appimage = su::running_appimage(env("APPIMAGE"), env("APPDIR"), su::current_executable());
  s.bundle_type = su::detect_bundle_type(s.appimage);
  s.user_agent = fmt::format("zentrova-desktop/{}", s.current_version);
  return s;
}

std::expected<std::optional<std::string>, AppError> check_for_update(UpdaterState& state, const UpdaterDeps& deps) {
  auto log = base::logger(kLogTarget);
  auto settings = deps.settings;
  settings.timeout = kCheckTimeout;
  auto updater = su::Updater::build(std::move(settings));
  if (!updater) return std::unexpected(AppError::updater(updater.error()));

  std::optional<std::string> pending_version;
  {
    std::lock_guard lock(state.mutex);
    if (state.pending) pending_version = state.pending->version;
  }

  auto found = updater->check();
  if (!found) {
    log->warn("update check failed: {}", found.error());
    // A failed check does not hide a release that was already taken.
    if (pending_version) return pending_version;
    return std::unexpected(AppError::updater(found.error()));
  }
  if (!*found) {
    std::lock_guard lock(state.mutex);
    // A record without a package is installed and waits only for a restart, so it stays.
    if (state.pending && !state.pending->package) return state.pending->version;
    // A waiting package the server no longer offers is dropped.
    state.pending.reset();
    return std::nullopt;
  }

  su::Update update = std::move(**found);
  // Without a pending version this is never equal, so the download goes ahead.
  if (pending_version == update.version) return pending_version;
  // The update carries the settings of the check, whose 30 seconds would be too short for a
  // package.
  update.settings.timeout = kDownloadTimeout;
  auto bytes = su::download(update);
  if (!bytes) return std::unexpected(AppError::updater(bytes.error()));

  // Braces evaluate left to right, so the version is copied before `update` is moved from.
  PendingUpdate record{update.version, PendingUpdate::Package{std::move(update), std::move(*bytes)}};
  if (installs_in_place(record.package->update.settings)) {
    if (auto installed = install_as_job(deps, *record.package); !installed) return std::unexpected(installed.error());
    // Dropping the package is what marks the record as installed.
    record.package.reset();
  }
  std::string version = record.version;
  {
    std::lock_guard lock(state.mutex);
    state.pending = std::move(record);
  }
  log->info("update {} ready", version);
  return version;
}

std::expected<void, AppError> restart_to_update(UpdaterState& state, const UpdaterDeps& deps) {
  std::optional<PendingUpdate::Package> package;
  {
    std::lock_guard lock(state.mutex);
    if (!state.pending) return std::unexpected(AppError::of(AppError::Kind::no_pending_update));
    // The record stays, now "installed", so that a check meanwhile still reports it.
    package = std::move(state.pending->package);
    // A moved-from optional still holds a value, so without the reset the record would go on
    // reading as ready.
    state.pending->package.reset();
  }
  if (package) {
    auto installed = install_as_job(deps, *package);
    if (!installed) {
      if (installed.error().kind == AppError::Kind::updater) {
        std::lock_guard lock(state.mutex);
        state.pending.reset();
      }
      return std::unexpected(installed.error());
    }
  }
  // The hook returns only on failure, hence an error on every path.
  return std::unexpected(AppError::shell(deps.restart ? deps.restart() : std::string("no way to restart")));
}

}  // namespace zentrova::commands::updater
