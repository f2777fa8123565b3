#pragma once
// The order in which one page's calls run. Each call takes its place when it
// arrives; its body is then read and parsed away from the main loop, which
// may finish a later small call first. A call runs only once every call that
// arrived before it has run, so the page's calls take effect in the order
// it sent them. Main thread only.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>

namespace zentrova::shell {

class CallOrder {
 public:
  // The next place, in order of arrival.
  std::uint64_t arrive() { return next_place_++; }

  // The call at `place` is ready: `run` runs as soon as every earlier place
  // has run (here and now when it is the next). False when the order has
  // been closed: the call is dropped and `run` never runs.
  bool ready(std::uint64_t place, std::function<void()> run);

  // The page is gone: nothing still waiting runs, and nothing ready later.
  void close();
  bool closed() const { return closed_; }

  // Calls that have arrived and not yet run.
  std::size_t waiting() const { return next_place_ - next_run_; }

 private:
  std::uint64_t next_place_ = 0;
  std::uint64_t next_run_ = 0;
  std::map<std::uint64_t, std::function<void()>> ready_;
  bool closed_ = false;
};

}  // namespace zentrova::shell
