#pragma once
// The managed states: placed once during start-up, looked up by type by the
// commands, shared for the life of the process.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

#include "commands/files/save_stream.h"
#include "commands/updater/updater_commands.h"

namespace zentrova::app {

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

// The states below are the least start-up needs; each subsystem replaces its
// own with the real one (and its constructor) when it lands.
struct AiState {};
struct McpState {};
using commands::files::SaveStreamState;
using commands::updater::UpdaterState;

struct ColumnarState {
  std::filesystem::path root;
};
struct BrowserState {
  std::filesystem::path profile_dir;
  // Kills the process groups of every launched browser.
  void kill_all_sessions() {}
};
struct HarnessState {
  std::filesystem::path root;
};
struct AgentState {
  std::filesystem::path sessions_dir;
  // Kills the process groups of every running agent session.
  void kill_all_sessions() {}
};

// Constructors used by start-up; none fails start-up (failures are theirs to log).
std::shared_ptr<ColumnarState> make_columnar_state(const std::filesystem::path& root);
std::shared_ptr<BrowserState> make_browser_state(const std::filesystem::path& profile_dir);
std::shared_ptr<HarnessState> make_harness_state(const std::filesystem::path& root);
std::shared_ptr<AgentState> make_agent_state(const std::filesystem::path& sessions_dir);

}  // namespace zentrova::app
