#pragma once
// Work in flight that the exit waits for: each piece holds a token from
// `begin` and gives it back when its own clean-up is done.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace zentrova::base {

class WorkCount {
  struct Inner {
    std::mutex mutex;
    std::condition_variable idle;
    std::size_t running = 0;
  };

 public:
  class Token {
   public:
    Token() = default;
    explicit Token(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
    Token(Token&& o) noexcept = default;
    Token& operator=(Token&& o) noexcept {
      if (this != &o) {
        release();
        inner_ = std::move(o.inner_);
      }
      return *this;
    }
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;
    ~Token() { release(); }
    // Gives the token back (once; later calls do nothing).
    void release() {
      auto inner = std::move(inner_);
      if (!inner) return;
      std::lock_guard lock(inner->mutex);
      if (--inner->running == 0) inner->idle.notify_all();
    }

   private:
    std::shared_ptr<Inner> inner_;
  };

  Token begin() {
    std::lock_guard lock(inner_->mutex);
    ++inner_->running;
    return Token(inner_);
  }
  // True once no token is out, false when the deadline passed first.
  bool wait_idle(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(inner_->mutex);
    return inner_->idle.wait_until(lock, deadline, [&] { return inner_->running == 0; });
  }
  std::size_t running() const {
    std::lock_guard lock(inner_->mutex);
    return inner_->running;
  }

 private:
  std::shared_ptr<Inner> inner_ = std::make_shared<Inner>();
};

}  // namespace zentrova::base
