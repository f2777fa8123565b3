#pragma once
// The main window's page without a web view, for tests of what reaches it:
// one thread of its own runs, in arrival order, the scripts the bridge sends
// (their records parsed as the page's deliver() parses them and handed to
// `on_record` one by one) and whatever else the page has to do (`run`: a
// call's answer waits for the page's thread just the same). The bridge sends
// its next script only once the page has run the one before.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "shell/bridge.h"

namespace zentrova::test {

class PageStandIn {
 public:
  using OnRecord = std::function<void(std::uint64_t callback, const nlohmann::ordered_json& message)>;
  explicit PageStandIn(OnRecord on_record);
  // Closes the page and stops its thread; work still queued is dropped.
  ~PageStandIn();
  PageStandIn(const PageStandIn&) = delete;
  PageStandIn& operator=(const PageStandIn&) = delete;

  const std::shared_ptr<shell::Page>& page() const { return page_; }
  // Queues `fn` behind everything the page has still to run.
  void run(std::function<void()> fn);

  struct Counts {
    std::size_t scripts = 0;
    std::size_t largest_script = 0;  // bytes
    std::size_t most_waiting = 0;    // scripts queued at once, the one running included
    bool unreadable = false;         // a script that was not a delivery of records
  };
  Counts counts() const;

 private:
  void loop();
  void deliver(const std::string& script);

  OnRecord on_record_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> work_;
  std::size_t scripts_waiting_ = 0;
  Counts counts_;
  bool stopping_ = false;
  std::shared_ptr<shell::Page> page_;
  std::thread thread_;
};

}  // namespace zentrova::test
