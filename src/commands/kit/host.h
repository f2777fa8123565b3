#pragma once
// What a command row may reach of the running application, declared here so
// that the families depend on this narrow interface rather than on the
// application that assembles them.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>

#include <nlohmann/json.hpp>

namespace zentrova::shell {
class FileDialogs;
class WindowOps;
}  // namespace zentrova::shell

namespace zentrova::commands::kit {

// The managed states: placed once during start-up, looked up by type by the
// commands, shared for the life of the process.
class ManagedStates {
 public:
  template <class T>
  void manage(std::shared_ptr<T> state) {
    std::lock_guard lock(mutex_);
    states_[std::type_index(typeid(T))] = std::move(state);
  }
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

class CommandHost {
 public:
  virtual ManagedStates& managed_states() = 0;
  // The save and open dialogs; none before start-up has placed them.
  virtual shell::FileDialogs* file_dialogs() = 0;
  // The main window; none before it exists.
  virtual shell::WindowOps* main_window_ptr() = 0;
  // Sends an event to every page; dropped while no page is attached.
  virtual void emit(const std::string& event, const nlohmann::ordered_json& payload) = 0;
  // One section of the application's plugin configuration, null when missing.
  virtual nlohmann::ordered_json plugin_config(std::string_view section) const = 0;
  // The running application's version text.
  virtual std::string version() const = 0;
  // The exit clean-up (launched browsers, agent sessions); safe to run twice.
  virtual void run_exit_path() = 0;

 protected:
  ~CommandHost() = default;
};

}  // namespace zentrova::commands::kit
