#pragma once
// Cancellation of AI work: one notifier per front-end-chosen id, shared by the
// proxied provider requests and the one-shot agent-program runs.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zentrova::commands::ai {

// Delivers one record, written out as JSON text; false once the page's side
// is gone.
using RecordSink = std::function<bool(std::string record)>;

// A one-permit notifier. A signal wakes one waiter; with nobody waiting it is
// kept as one pending cancellation (a second signal adds nothing), which the
// next wait consumes at once. Safe from any thread.
class CancelSignal {
 public:
  using WaitId = std::uint64_t;

  void signal();
  // Runs `on_cancel` once: now (on this thread) when a cancellation is
  // pending, else on the thread of the signal that wakes it.
  WaitId wait(std::function<void()> on_cancel);
  // Withdraws a wait that has not been woken; true when it was still waiting,
  // and its callback then never runs.
  bool withdraw(WaitId id);
  bool pending() const;

 private:
  mutable std::mutex mutex_;
  bool pending_ = false;
  WaitId next_ = 1;
  std::vector<std::pair<WaitId, std::function<void()>>> waiters_;  // oldest first
};

// The managed state: the id's notifier, made on first use. An entry stays
// until the request or run that used it ends.
class AiState {
 public:
  std::shared_ptr<CancelSignal> cancel_signal(const std::string& id);
  void drop_cancel_signal(const std::string& id);
  bool has_entry(const std::string& id) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<CancelSignal>> signals_;
};

// The `cancel_ai_request` body: signals the id's notifier; never fails.
void cancel_ai_request(AiState& state, const std::string& id);

}  // namespace zentrova::commands::ai
