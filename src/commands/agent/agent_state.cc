/*
 * Keeps the map of running sessions and the two primitives through which a command reaches one: a
 * wake-up that stops it and a queue that feeds its input. A command finds or takes a handle under
 * the map's lock and acts on it once that lock is released. Waiters and readers are likewise
 * called outside the locks, on the thread that triggers them, so a callback may call back into the
 * same object. A line goes straight to a parked reader or else waits in the queue.
 */
#include "commands/agent/agent_state.h"

#include <signal.h>
#include <sys/types.h>

#include <utility>

#include "base/log.h"

namespace zentrova::commands::agent {

void StopSignal::notify() {
  std::function<void()> waiter;
  {
    std::lock_guard lock(mutex_);
    if (waiter_) {
      // Clearing the waiter while taking it makes each wait fire once; a later notify finds none
      // and sets pending_ instead.
      waiter = std::exchange(waiter_, nullptr);
    } else {
      // A flag, not a count: two notifies before a wait wake it only once.
      pending_ = true;
    }
  }
  if (waiter) waiter();
}

void StopSignal::async_wait(std::function<void()> woken) {
  {
    std::lock_guard lock(mutex_);
    if (!pending_) {
      waiter_ = std::move(woken);
      return;
    }
    pending_ = false;
  }
  woken();
}

bool LineQueue::push(std::string line) {
  std::function<void(std::optional<std::string>)> reader;
  {
    std::lock_guard lock(mutex_);
    if (reader_gone_) return false;
    if (reader_) {
      // A reader is parked only when lines_ is empty, so handing it this line directly cannot
      // overtake a queued one.
      reader = std::exchange(reader_, nullptr);
    } else {
      lines_.push_back(std::move(line));
      return true;
    }
  }
  reader(std::move(line));
  return true;
}

void LineQueue::async_pop(std::function<void(std::optional<std::string>)> next) {
  std::optional<std::string> line;
  {
    std::lock_guard lock(mutex_);
    // Queued lines are served before the closed state is looked at, so the reader gets the
    // remaining lines first and the empty optional after them.
    if (!lines_.empty()) {
      line = std::move(lines_.front());
      lines_.pop_front();
    } else if (!senders_gone_) {
      reader_ = std::move(next);
      return;
    }
  }
  next(std::move(line));
}

void LineQueue::close_for_reader() {
  std::function<void(std::optional<std::string>)> reader;
  {
    std::lock_guard lock(mutex_);
    senders_gone_ = true;
    reader = std::exchange(reader_, nullptr);
  }
  if (reader) reader(std::nullopt);
}

void LineQueue::close_for_senders() {
  std::lock_guard lock(mutex_);
  reader_gone_ = true;
  reader_ = nullptr;
  lines_.clear();
}

std::shared_ptr<AgentState> AgentState::create(std::filesystem::path sessions_dir) {
  return std::make_shared<AgentState>(std::move(sessions_dir));
}

std::uint64_t AgentState::next_token() {
  std::lock_guard lock(mutex_);
  // Counting starts at 1, so the default token 0 of AgentHandle does not match a start's own
  // token.
  return ++tokens_;
}

bool AgentState::contains(const std::string& id) const {
  std::lock_guard lock(mutex_);
  return sessions_.contains(id);
}

bool AgentState::insert_if_absent(const std::string& id, AgentHandle handle) {
  std::lock_guard lock(mutex_);
  return sessions_.try_emplace(id, std::move(handle)).second;
}

std::optional<AgentHandle> AgentState::take(const std::string& id) {
  std::optional<AgentHandle> out;
  std::lock_guard lock(mutex_);
  auto node = sessions_.extract(id);
  if (!node.empty()) out = std::move(node.mapped());
  return out;
}

void AgentState::remove_own(const std::string& id, std::uint64_t token) {
  // Dropping the handle may end the last LineSender, which calls the parked reader; under mutex_ a
  // reader that used this state would deadlock.
  std::optional<AgentHandle> removed;  // dropped after the lock is released
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end() || it->second.token != token) return;
  removed = std::move(it->second);
  sessions_.erase(it);
}

std::optional<AgentHandle> AgentState::find(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::nullopt;
  return it->second;
}

std::size_t AgentState::running_session_count() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

void AgentState::kill_all() {
  std::unordered_map<std::string, AgentHandle> all;
  {
    std::lock_guard lock(mutex_);
    all.swap(sessions_);
  }
  for (auto& [id, handle] : all) {
    handle.stop->notify();
    kill_process_group(handle.pid);
  }
}

void kill_process_group(std::uint32_t pid) {
  // Both bounds guard the negation below: -0 would signal the caller's own group, and 4294967295
  // would become -1 in the cast and then 1, a single unrelated process.
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) return;
  ::kill(-static_cast<pid_t>(pid), SIGKILL);
}

void stop_agent(AgentState& state, const std::string& session_id) {
  auto handle = state.take(session_id);
  if (!handle) {
    base::logger(kAgentLogTarget)->warn("[agent] stop for unknown session session_id={}", session_id);
    return;
  }
  // The session's task ends the program: it reads the program's tree while
  // the program still holds it, which a group kill from here would race.
  handle->stop->notify();
}

std::expected<void, std::string> send_agent_line(AgentState& state, const std::string& session_id, std::string line) {
  // The copied handle shares the sender, so the queue stays open for this send even if the session
  // is taken out of the map meanwhile.
  auto handle = state.find(session_id);
  if (!handle) return std::unexpected("session " + session_id + " is not running");
  if (!handle->lines->send(std::move(line))) return std::unexpected("session " + session_id + " has stopped");
  return {};
}

}  // namespace zentrova::commands::agent
