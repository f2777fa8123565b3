/*
 * Holds the running browser sessions in a map and carries texts from senders to the one reader of
 * each session's queue. Dropping the last sender closes that queue, so removing a session also
 * ends its stream of texts, unless a copy handed out by find() still holds the sender. Each class
 * guards its fields with its own mutex; change callbacks, and the handles taken out of the map,
 * run or die only after that mutex is released, because they may call back in.
 */
#include "commands/browser/browser_state.h"

#include <signal.h>
#include <sys/stat.h>

#include <utility>

namespace zentrova::commands::browser {

bool Outbound::push(std::string text) {
  std::function<void()> notify;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    texts_.push_back(std::move(text));
    // Copied under the lock but called after it, so the callback may itself call pop(), which
    // takes the same non-recursive mutex.
    notify = on_change_;
  }
  if (notify) notify();
  return true;
}

void Outbound::close() {
  std::function<void()> notify;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    notify = on_change_;
  }
  if (notify) notify();
}

std::optional<std::string> Outbound::pop(bool& closed) {
  std::lock_guard lock(mutex_);
  // Worked out before a text is taken: with one text left in a closed queue, this call returns it
  // and reports false, and the next returns nothing and reports true.
  closed = closed_ && texts_.empty();
  if (texts_.empty()) return std::nullopt;
  auto text = std::move(texts_.front());
  texts_.pop_front();
  return text;
}

void Outbound::on_change(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  on_change_ = std::move(fn);
}

void BrowserState::insert(const std::string& id, BrowserSessionHandle handle) {
  BrowserSessionHandle old;
  std::lock_guard lock(mutex_);
  auto& slot = sessions_[id];
  old = std::exchange(slot, std::move(handle));
  // `old` (and with it perhaps the last sender of a queue) goes after the lock.
}

std::optional<BrowserSessionHandle> BrowserState::find(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::nullopt;
  return it->second;
}

void TargetBook::note(const std::string& id, bool web) {
  std::lock_guard lock(mutex_);
  targets_[id] = web;
}

bool TargetBook::web(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = targets_.find(id);
  return it != targets_.end() && it->second;
}

bool BrowserState::remove(const std::string& id) {
  std::optional<BrowserSessionHandle> removed;
  {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return false;
    removed = std::move(it->second);
    sessions_.erase(it);
  }
  return true;
}

void BrowserState::set_pid(const std::string& id, std::uint32_t pid) {
  std::lock_guard lock(mutex_);
  // An id removed while its browser was still starting is skipped, not inserted again.
  if (auto it = sessions_.find(id); it != sessions_.end()) it->second.pid = pid;
}

std::size_t BrowserState::size() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

void BrowserState::kill_all() {
  std::vector<std::pair<std::uint32_t, std::shared_ptr<StopNotifier>>> snapshot;
  std::unordered_map<std::string, BrowserSessionHandle> removed;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, handle] : sessions_) snapshot.emplace_back(handle.pid, handle.stop);
    removed.swap(sessions_);
  }
  removed.clear();
  for (auto& [pid, stop] : snapshot) {
    stop->signal();
    // killpg(0) would signal this process's own group, so a session without a pid is only woken.
    if (pid != 0) ::killpg(static_cast<pid_t>(pid), SIGKILL);
    stop.reset();
  }
}

void clear_browser_dirs(const std::filesystem::path& first, const std::optional<std::filesystem::path>& second) {
  std::error_code ec;
  std::filesystem::remove_all(first, ec);
  if (second) std::filesystem::remove_all(*second, ec);
}

std::shared_ptr<BrowserState> make_browser_state(const std::filesystem::path& profile_root) {
  clear_browser_dirs(profile_root, std::nullopt);
  std::error_code ec;
  // New folders take their mode from the umask; the chmod that follows narrows the root to its
  // owner.
  std::filesystem::create_directories(profile_root, ec);
  ::chmod(profile_root.c_str(), 0700);
  return std::make_shared<BrowserState>(profile_root);
}

}  // namespace zentrova::commands::browser
