#pragma once
// The browser sessions of this process: the profile root, the map of running
// sessions and, per session, the only two links from the commands to its
// DevTools pump, the stop notifier and the outbound queue.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/work_count.h"
#include "commands/ai/ai_state.h"
#include "commands/browser/addresses.h"

namespace zentrova::commands::browser {

// One-permit, notify-one: a wake-up given while nobody waits is kept for the
// next wait. The same notifier the AI work's cancellation uses.
using StopNotifier = ai::CancelSignal;

// An unbounded queue of texts read by one pump. It closes when the last
// sender is dropped; the reader still receives what was queued before.
class Outbound {
 public:
  // False once the queue has closed.
  bool push(std::string text);
  void close();
  // Takes the next text; none when empty. `closed` tells an empty open queue
  // from a finished one.
  std::optional<std::string> pop(bool& closed);
  // Called (on the pushing or closing thread) whenever a text arrives or the
  // queue closes; the reader re-checks with `pop`.
  void on_change(std::function<void()> fn);

 private:
  std::mutex mutex_;
  std::deque<std::string> texts_;
  bool closed_ = false;
  std::function<void()> on_change_;
};

// The sending end: the queue closes when the last copy of the handle's
// sender goes.
class OutboundSender {
 public:
  explicit OutboundSender(std::shared_ptr<Outbound> queue) : queue_(std::move(queue)) {}
  ~OutboundSender() { queue_->close(); }
  OutboundSender(const OutboundSender&) = delete;
  OutboundSender& operator=(const OutboundSender&) = delete;
  bool send(std::string text) { return queue_->push(std::move(text)); }

 private:
  std::shared_ptr<Outbound> queue_;
};

// The browser's targets the page may attach to, as the browser reports them:
// web pages, frames and workers, not the browser's own (chrome:) pages.
class TargetBook {
 public:
  void note(const std::string& id, bool web);
  bool web(const std::string& id) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, bool> targets_;
};

struct BrowserSessionHandle {
  std::shared_ptr<StopNotifier> stop;
  std::shared_ptr<OutboundSender> outbound;
  std::uint32_t pid = 0;  // 0 until the DevTools connection is up
  std::shared_ptr<TargetBook> targets = std::make_shared<TargetBook>();
};

// What tests change; the program uses the defaults.
struct BrowserSettings {
  std::vector<std::filesystem::path> search_dirs{"/usr/bin", "/usr/local/bin", "/opt/google/chrome", "/snap/bin"};
  std::chrono::milliseconds ready_timeout{15000};
  // Inner addresses the page and its fetches may reach all the same; empty
  // but for a development run that serves its own loopback pages.
  LetThrough let_through;
  // How the browser's network relay resolves and judges addresses; tests
  // name their own.
  Resolver resolve = system_resolver();
  AddressRule address_allowed = is_public_address;
};

class BrowserState {
 public:
  explicit BrowserState(std::filesystem::path profile_root,
                        std::optional<std::filesystem::path> second_root = std::nullopt)
      : profile_root_(std::move(profile_root)), second_root_(std::move(second_root)) {}

  const std::filesystem::path& profile_root() const { return profile_root_; }
  const std::optional<std::filesystem::path>& second_root() const { return second_root_; }
  BrowserSettings settings;
  // Launches and sessions not yet over: the exit waits for each to have ended
  // its browser and deleted its folder.
  base::WorkCount sessions_in_flight;

  // A value already under the id is dropped.
  void insert(const std::string& id, BrowserSessionHandle handle);
  std::optional<BrowserSessionHandle> find(const std::string& id) const;
  bool remove(const std::string& id);
  // Stores the pid when the session is still there.
  void set_pid(const std::string& id, std::uint32_t pid);
  std::size_t size() const;

  // The exit clean-up: empties the map, then wakes every session's notifier
  // and SIGKILLs each non-zero pid's process group, with no lock held. The
  // pumps finish their own clean-up.
  void kill_all();

 private:
  std::filesystem::path profile_root_;
  std::optional<std::filesystem::path> second_root_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, BrowserSessionHandle> sessions_;
};

// Removes the first folder tree, then the second; every error is ignored.
void clear_browser_dirs(const std::filesystem::path& first, const std::optional<std::filesystem::path>& second);

// The profile root emptied and made again, private to this user: it holds
// every session's cookies and downloads.
std::shared_ptr<BrowserState> make_browser_state(const std::filesystem::path& profile_root);

}  // namespace zentrova::commands::browser
