// The command bridge's page in a real web view, for the benches that time
// commands as the front end calls them: "bridge.html" from the app's own
// scheme, the test command table attached, and script evaluated in it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/test_commands.h"
#include "shell/scheme.h"
#include "test_support.h"

namespace zentrova::shell {
const AssetTable& e2e_pages();
const AssetTable& frontend_assets();
}  // namespace zentrova::shell

namespace zentrova::bench {

/** Opens the bridge page in `app`'s main window and waits for it to load; states are managed beforehand. */
inline void open_bridge_window(app::Application& app, const shell::AssetTable& assets) {
  app.context = app::generated_context(assets);
  app.env = [](std::string_view) { return std::optional<std::string>(); };
  shell::WindowOptions o;
  o.url = std::string(shell::kAppOrigin) + "/bridge.html";
  o.guard = std::make_shared<shell::NavigationGuard>(std::vector<std::string>{std::string(shell::kAppOrigin)},
                                                     std::nullopt);
  app.main_window = std::move(*shell::MainWindow::create(std::move(o)));
  app::attach_bridge(app, app::test_command_table());
  test::pump_main_loop_until([&] { return !webkit_web_view_is_loading(app.main_window->web_view()); },
                             std::chrono::seconds(30));
}

/** Evaluates `script` in the page and reads its answer as JSON. */
inline nlohmann::json evaluate(app::Application& app, const std::string& script) {
  return nlohmann::json::parse(test::evaluate_in_page(app.main_window->web_view(), script, std::chrono::seconds(300)));
}

}  // namespace zentrova::bench
