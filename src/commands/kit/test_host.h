#pragma once
// A command host for tests of a family's rows: managed states, optional
// dialogs, and the events the rows sent, without an application or a window.
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "commands/kit/dispatch.h"
#include "shell/dialogs.h"
#include "hang_limit.h"

namespace zentrova::commands::kit {

class TestHost final : public CommandHost {
 public:
  ManagedStates states;
  std::shared_ptr<shell::FileDialogs> dialogs;
  // The main window the rows see; none unless a test sets one.
  shell::WindowOps* window = nullptr;
  nlohmann::ordered_json plugins = nlohmann::ordered_json::object();
  std::string app_version = "0.0.0";
  std::vector<std::pair<std::string, Json>> events;
  int exit_runs = 0;
  // Where the calls' channels go; none: every record is refused.
  std::shared_ptr<shell::Page> page;

  ManagedStates& managed_states() override { return states; }
  shell::FileDialogs* file_dialogs() override { return dialogs.get(); }
  shell::WindowOps* main_window_ptr() override { return window; }
  void emit(const std::string& event, const Json& payload) override { events.emplace_back(event, payload); }
  Json plugin_config(std::string_view section) const override {
    auto it = plugins.find(std::string(section));
    return it == plugins.end() ? Json() : *it;
  }
  std::string version() const override { return app_version; }
  void run_exit_path() override { ++exit_runs; }

  struct Answer {
    int status = 0;
    Json body;
  };
  // Dispatches one call through the table and waits (up to 30 s) for its
  // answer, from whichever thread (task, blocking pool) gives it; status 0
  // when none came.
  Answer call(const CommandTable& table, std::string name, Json payload) {
    auto answered = std::make_shared<std::promise<Answer>>();
    CommandRequest r;
    r.name = std::move(name);
    r.payload = std::move(payload);
    r.page = page;
    r.responder = shell::Responder([answered](int status, std::string, std::string body) {
      answered->set_value(Answer{status, Json::parse(body)});
    });
    if (!dispatch_command(table, *this, std::move(r))) return {};
    auto future = answered->get_future();
    if (future.wait_for(test::kHangLimit) != std::future_status::ready) return {};
    return future.get();
  }
};

}  // namespace zentrova::commands::kit
