/*
 * Builds the state objects that start-up shares, each holding the one path it is given. The
 * columnar, harness and agent makers first create their folder; the browser maker stores its path
 * without touching the disk.
 */
#include "app/states.h"

namespace zentrova::app {
namespace {
void ensure_dir(const std::filesystem::path& p) {
  // With an error_code the call reports a failure instead of throwing, so a folder that cannot be
  // made does not stop start-up.
  std::error_code ec;
  std::filesystem::create_directories(p, ec);
}
}  // namespace

std::shared_ptr<ColumnarState> make_columnar_state(const std::filesystem::path& root) {
  ensure_dir(root);
  return std::make_shared<ColumnarState>(ColumnarState{root});
}

std::shared_ptr<BrowserState> make_browser_state(const std::filesystem::path& profile_dir) {
  return std::make_shared<BrowserState>(BrowserState{profile_dir});
}

std::shared_ptr<HarnessState> make_harness_state(const std::filesystem::path& root) {
  ensure_dir(root);
  return std::make_shared<HarnessState>(HarnessState{root});
}

std::shared_ptr<AgentState> make_agent_state(const std::filesystem::path& sessions_dir) {
  ensure_dir(sessions_dir);
  return std::make_shared<AgentState>(AgentState{sessions_dir});
}

}  // namespace zentrova::app
