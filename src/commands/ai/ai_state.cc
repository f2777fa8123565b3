/*
 * Matches each cancellation with the work it is meant for, whichever of the two comes first.
 * AiState hands out one shared CancelSignal per id, and that signal either gives a cancellation to
 * its oldest waiter or keeps it for the next wait. Each class guards its data with its own mutex,
 * and callbacks run after the signal's mutex is released.
 */
#include "commands/ai/ai_state.h"

#include <algorithm>

namespace zentrova::commands::ai {

void CancelSignal::signal() {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      pending_ = true;
      return;
    }
    wake = std::move(waiters_.front().second);
    waiters_.erase(waiters_.begin());
  }
  // Runs unlocked, so the callback may use this signal again without a deadlock.
  wake();
}

CancelSignal::WaitId CancelSignal::wait(std::function<void()> on_cancel) {
  WaitId id;
  {
    std::lock_guard lock(mutex_);
    id = next_++;
    if (!pending_) {
      waiters_.emplace_back(id, std::move(on_cancel));
      return id;
    }
    pending_ = false;
  }
  on_cancel();
  return id;
}

bool CancelSignal::withdraw(WaitId id) {
  std::lock_guard lock(mutex_);
  auto it = std::ranges::find(waiters_, id, &std::pair<WaitId, std::function<void()>>::first);
  if (it == waiters_.end()) return false;
  waiters_.erase(it);
  return true;
}

bool CancelSignal::pending() const {
  std::lock_guard lock(mutex_);
  return pending_;
}

std::shared_ptr<CancelSignal> AiState::cancel_signal(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto& slot = signals_[id];
  if (!slot) slot = std::make_shared<CancelSignal>();
  return slot;
}

void AiState::drop_cancel_signal(const std::string& id) {
  std::lock_guard lock(mutex_);
  signals_.erase(id);
}

bool AiState::has_entry(const std::string& id) const {
  std::lock_guard lock(mutex_);
  return signals_.contains(id);
}

void cancel_ai_request(AiState& state, const std::string& id) { state.cancel_signal(id)->signal(); }

}  // namespace zentrova::commands::ai
