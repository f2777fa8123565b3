#pragma once
// The order in which a window's calls run. Each call takes its place when it
// arrives; its body is then read and parsed away from the main loop, which
// may finish a later small call first. A call runs only once every call that
// arrived before it has run, so the page's calls take effect in the order
// it sent them. Main thread only.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>

namespace zentrova::shell {

class CallOrder {
 public:
  // The next place, in order of arrival.
  std::uint64_t arrive() { return next_place_++; }

  // The whole body of the call at `place` is in: the call will run even if
  // its page goes before its turn comes. False when the place was dropped.
  bool received(std::uint64_t place);

  // The call at `place` is ready: `run` runs as soon as every earlier place
  // has run or been dropped (here and now when it is the next). False when
  // the place was dropped or the order closed: `run` never runs.
  bool ready(std::uint64_t place, std::function<void()> run);

  // The page that sent the calls is gone. A call it sent in full still runs
  // in its turn (a mutation sent just before a reload must not be lost);
  // one whose body had not all arrived is dropped and holds up nobody.
  // Calls that arrive later (the next page's) queue behind those still due.
  void leave();
  // A place already passed can only be asked about when it was dropped: a
  // call that ran asks nothing more.
  bool dropped(std::uint64_t place) const { return closed_ || place < next_run_ || dropped_.contains(place); }

  // Nothing more runs, whatever was received.
  void close();
  bool closed() const { return closed_; }

  // Calls that have arrived and not yet run or been dropped.
  std::size_t waiting() const { return next_place_ - next_run_ - dropped_.size(); }

 private:
  void run_due();

  std::uint64_t next_place_ = 0;
  std::uint64_t next_run_ = 0;
  std::map<std::uint64_t, std::function<void()>> ready_;
  std::set<std::uint64_t> received_;  // not yet run
  std::set<std::uint64_t> dropped_;   // not yet passed
  bool closed_ = false;
};

}  // namespace zentrova::shell
