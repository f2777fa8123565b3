// The WebAssembly build runs on one thread, and its C++ library is built without threads, so
// std::mutex, std::unique_lock and std::condition_variable do not exist there. The code we
// compile (ours and ICU's) only uses them to guard one-time set-up and caches: on one thread
// a lock is never contended, and a wait whose condition is false could never be woken.
// Forced into every C++ source of the WebAssembly build.
#pragma once
#ifdef __cplusplus
#include <__config>
#if defined(_LIBCPP_HAS_NO_THREADS)
#include <__mutex/lock_guard.h>
#include <__mutex/tag_types.h>

_LIBCPP_BEGIN_NAMESPACE_STD

class mutex {
 public:
  constexpr mutex() noexcept = default;
  mutex(const mutex&) = delete;
  mutex& operator=(const mutex&) = delete;
  void lock() {}
  bool try_lock() { return true; }
  void unlock() {}
};

class recursive_mutex : public mutex {};

template <class M>
class unique_lock {
 public:
  unique_lock() noexcept = default;
  explicit unique_lock(M& m) : m_(&m), owns_(true) {}
  unique_lock(M& m, defer_lock_t) noexcept : m_(&m) {}
  unique_lock(M& m, adopt_lock_t) noexcept : m_(&m), owns_(true) {}
  void lock() { owns_ = true; }
  void unlock() { owns_ = false; }
  bool owns_lock() const noexcept { return owns_; }
  explicit operator bool() const noexcept { return owns_; }
  M* mutex() const noexcept { return m_; }

 private:
  M* m_ = nullptr;
  bool owns_ = false;
};

class condition_variable {
 public:
  void notify_one() noexcept {}
  void notify_all() noexcept {}
  template <class L>
  void wait(L&) { __builtin_trap(); }
  template <class L, class P>
  void wait(L&, P ready) {
    if (!ready()) __builtin_trap();
  }
};

_LIBCPP_END_NAMESPACE_STD
#endif
#endif
