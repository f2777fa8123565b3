#pragma once
// The main window of an end-to-end test: the test pages registered under our
// own scheme (once per process) and the window opened on one of them.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "app/app.h"
#include "shell/scheme.h"
#include "shell/window.h"
#include "test_support.h"

namespace zentrova::shell {
const AssetTable& e2e_pages();
const AssetTable& frontend_assets();
}  // namespace zentrova::shell

namespace zentrova::test {

// False when the window could not be created.
inline bool open_e2e_window(app::Application& app, std::string_view page) {
  static bool registered = false;
  if (!registered) {
    registered = true;
    shell::register_app_scheme(shell::main_web_context(), shell::e2e_pages(),
                               "default-src 'self'; script-src 'self'; connect-src 'self' ipc:");
  }
  app.context = app::generated_context(shell::frontend_assets());
  app.env = [](std::string_view) { return std::optional<std::string>(); };
  shell::WindowOptions o;
  o.url = std::string(shell::kAppOrigin) + "/" + std::string(page);
  o.guard = std::make_shared<shell::NavigationGuard>(std::vector<std::string>{std::string(shell::kAppOrigin)},
                                                     std::nullopt);
  auto w = shell::MainWindow::create(std::move(o));
  if (!w) return false;
  app.main_window = std::move(*w);
  return true;
}

// Runs the main loop until the window's page has finished loading.
inline bool wait_page_loaded(app::Application& app) {
  return pump_main_loop_until([&] { return !webkit_web_view_is_loading(app.main_window->web_view()); }, kHangLimit);
}

// What `expression` gives in the window's page (see `evaluate_in_page`), parsed;
// unordered, since the page's JSON writer picks its own member order.
inline nlohmann::json eval_in_window(app::Application& app, const std::string& expression) {
  return nlohmann::json::parse(evaluate_in_page(app.main_window->web_view(), expression));
}

}  // namespace zentrova::test
