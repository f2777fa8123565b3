#include "commands/updater/updater_rows.h"

#include "commands/updater/updater_commands.h"
#include "shell/updater/restart.h"

namespace zentrova::commands::updater {
namespace {

using namespace kit;

// The updater's settings are read from the configuration on every call; the
// restart runs the exit path on the calling thread, then starts afresh.
UpdaterDeps updater_deps(CommandHost* host) {
  UpdaterDeps d;
  d.settings = settings_from_config(host->plugin_config("updater"), host->version());
  d.restart = [host, appimage = d.settings.appimage] {
    return shell::updater::restart_application(
        [host] {
          host->run_exit_path();
          host->run_exit_path();
        },
        appimage);
  };
  return d;
}

}  // namespace

// A check downloads for up to half an hour and an installation blocks: both
// run on the blocking pool rather than on a task thread.
std::vector<CommandRow> updater_rows() {
  return {
      row("check_for_update", Mode::async,
          on_blocking_pool(wrap(
              [](CommandHost* h, std::shared_ptr<UpdaterState> s) -> std::expected<Json, AppError> {
                auto version = check_for_update(*s, updater_deps(h));
                if (!version) return std::unexpected(version.error());
                return *version ? Json(**version) : Json();
              },
              app_arg(), state<UpdaterState>("state")))),
      row("restart_to_update", Mode::async,
          on_blocking_pool(wrap(
              [](CommandHost* h, std::shared_ptr<UpdaterState> s) { return restart_to_update(*s, updater_deps(h)); },
              app_arg(), state<UpdaterState>("state")))),
  };
}

}  // namespace zentrova::commands::updater
