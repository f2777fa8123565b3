#pragma once
// The process: start-up, the run loop and shutdown.
#include <filesystem>
#include <memory>

#include "app/config.h"
#include "app/context.h"
#include "commands/kit/dispatch.h"
#include "shell/bridge.h"
#include "shell/deep_link.h"
#include "shell/dialogs.h"
#include "shell/plugins.h"
#include "shell/single_instance.h"
#include "shell/window.h"

namespace zentrova::app {

using commands::kit::CommandRow;
using commands::kit::CommandTable;
using commands::kit::Json;
using commands::kit::ManagedStates;

// Everything the commands reach: the context, the data directory, the
// managed states and the main window once it exists. The command families see
// it only through the kit's host interface.
struct Application final : commands::kit::CommandHost {
  AppContext context;
  std::filesystem::path data_dir;
  EnvLookup env;
  ManagedStates states;
  std::unique_ptr<shell::MainWindow> main_window;
  std::unique_ptr<shell::Bridge> bridge;
  std::unique_ptr<shell::PluginHost> plugins;
  // The save and open dialogs; tests put a scripted one here before start-up.
  std::shared_ptr<shell::FileDialogs> dialogs;
  // Start options of the development program; empty in the shipped one.
  DevOptions dev;

  ManagedStates& managed_states() override { return states; }
  shell::FileDialogs* file_dialogs() override { return dialogs.get(); }
  shell::MainWindow* main_window_ptr() override { return main_window.get(); }
  void emit(const std::string& event, const Json& payload) override;
  Json plugin_config(std::string_view section) const override;
  std::string version() const override { return context.version; }
  void run_exit_path() override;
};

// The application's commands, as shipped: its own rows, then every family's.
std::vector<CommandRow> shipped_command_rows();
const CommandTable& shipped_command_table();
// The window plugin's commands that have bodies of their own (the title bar's
// and full screen's); the shell's plugin host answers the rest.
const CommandTable& window_plugin_command_table();

// The whole program; returns the exit status.
int run(int argc, char** argv, Flavour flavour = Flavour::production);

// The setup hook, on the first ready event of the main loop.
std::expected<void, shell::ShellError> setup_app(Application& app);

// Connects the main window's page to `table` and the shell's plugins.
void attach_bridge(Application& app, const CommandTable& table);

// Single instance: this start's deep links become the managed DeepLinks,
// then the name is claimed on `bus_address` (the guard is managed too) or
// this start is handed over to the copy that holds it. A later start's links
// reach the page and its window comes to the front, on the main thread.
std::expected<shell::SingleInstanceStart, shell::ShellError> claim_single_instance(
    Application& app, const std::vector<std::string>& argv, const std::string& cwd,
    const std::optional<std::string>& bus_address);

// Makes this program the desktop's handler of the deep-link schemes.
std::expected<void, shell::DeepLinkError> register_deep_links(const Application& app);

// Kills launched browsers and agent sessions; safe to call twice.
void on_exit_event(Application& app);

// Runs the main loop until the program is to end, then `finish_exit`. Closing
// the main window ends the loop; SIGTERM, SIGINT and SIGHUP close the window
// as its close button does (the loop hears them: nothing runs in a signal
// handler), so they end the program the same way.
void run_main_loop(Application& app);

// After the loop: the clean-up of both exit events; then every other child
// tied to the program (one-shot runs, sign-ins, probes, a browser still
// starting) is ended, and the exit waits, up to a limit, until the browser and
// agent sessions have ended themselves (closing records, their folders).
void finish_exit(Application& app);

// The origins under which the main window loads the front end, and the
// remote-browser service's.
std::vector<std::string> navigation_allow_list();

}  // namespace zentrova::app
