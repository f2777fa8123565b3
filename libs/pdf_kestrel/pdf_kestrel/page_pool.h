#pragma once
// Pages worked on by a few threads at once and handed back in page order.
//
// The work of a page is made on the calling thread, in page order (so it may take things over
// from the document's lists, as the single-threaded loop does), run on one of the pool's threads,
// and its result handed to the caller again in page order. Only a small window of pages is made
// and not yet handed back, so a long document never holds more than a few pages' work at once.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <type_traits>

// The WebAssembly build's C++ library has no threads: there every page runs on the calling thread.
#if defined(__wasi__)
#define PDF_KESTREL_PAGE_THREADS 0
#else
#define PDF_KESTREL_PAGE_THREADS 1
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>
#endif

namespace pdf_kestrel {

// The cores this process may run on (its CPU affinity mask), at least one.
unsigned available_cores();

#if PDF_KESTREL_PAGE_THREADS

// Threads that take tasks in the order they were given; a task is told which thread runs it
// (0 to threads - 1), so that it can use what that thread alone holds. Tasks not yet started
// when the pool is destroyed are dropped; running ones finish first.
class PagePool {
 public:
  using Task = std::move_only_function<void(unsigned worker)>;
  explicit PagePool(unsigned threads);
  ~PagePool();
  PagePool(const PagePool&) = delete;
  PagePool& operator=(const PagePool&) = delete;
  void submit(Task task);

 private:
  void run(std::stop_token stop, unsigned worker);
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<Task> queue_;
  std::vector<std::jthread> workers_;  // last: stopped and joined before the queue goes
};
#endif

// The result of `work`, made on a thread of its own from the start when `apart` (in a build with
// threads), else on the calling thread when it is first asked for: whole-document passes that
// only read the same lists run side by side. A thread still working when this is destroyed is
// waited for.
template <typename T>
class WorkApart {
 public:
  template <typename Work>
  WorkApart(bool apart, Work work) {
#if PDF_KESTREL_PAGE_THREADS
    if (apart) {
      future_ = std::async(std::launch::async, std::move(work));
      return;
    }
#endif
    work_ = std::move(work);
  }
  // Once only.
  T get() {
#if PDF_KESTREL_PAGE_THREADS
    if (future_.valid()) return future_.get();
#endif
    return work_();
  }

 private:
  std::function<T()> work_;
#if PDF_KESTREL_PAGE_THREADS
  std::future<T> future_;
#endif
};

// Pages in flight per thread: enough that a thread finding a long page ahead of it does not
// idle the others, few enough that they hold little.
inline constexpr std::size_t kPagesInFlightPerThread = 2;
// Pieces a thread is started for at least: a thread (and its reading of the document) costs
// more than the page or two it would take off a short document, most of all on a busy machine.
inline constexpr std::size_t kPagesPerThreadAtLeast = 4;
// Pieces one task of the pool runs in a row, on a long document: a task's hand-over costs as much
// as a small page's whole work.
inline constexpr std::size_t kPagesPerTaskAtMost = 8;

// For k in 0 .. count - 1, in order on the calling thread: `prepare(k)` makes the work of piece
// k, a callable `Result(unsigned worker)`, and `consume(k, Result)` takes its result. The work
// runs on one of `threads` threads (fewer when there are not kPagesPerThreadAtLeast pieces for
// each); at most kPagesInFlightPerThread * threads tasks of up to kPagesPerTaskAtMost pieces (one
// piece a task unless there are 64 pieces a thread) are made and not yet consumed. With one
// thread every piece is made, run and consumed in turn on the calling thread, as worker 0. An
// exception of a piece's work reaches the caller before the `consume` turn of its task's first
// piece.
template <typename Prepare, typename Consume>
void run_in_page_order(std::size_t count, unsigned threads, Prepare&& prepare, Consume&& consume) {
  using Work = std::invoke_result_t<Prepare&, std::size_t>;
  using Result = std::invoke_result_t<Work&, unsigned>;
  if (threads > count / kPagesPerThreadAtLeast)
    threads = static_cast<unsigned>(std::max<std::size_t>(1, count / kPagesPerThreadAtLeast));
  if (threads <= 1) {
    for (std::size_t k = 0; k < count; ++k) {
      Work work = prepare(k);
      consume(k, work(0u));
    }
    return;
  }
#if PDF_KESTREL_PAGE_THREADS
  const std::size_t window = kPagesInFlightPerThread * threads;
  const std::size_t per_task = std::clamp<std::size_t>(count / (64 * threads), 1, kPagesPerTaskAtMost);
  std::deque<std::future<std::vector<Result>>> pending;
  PagePool pool(threads);
  std::size_t next = 0, k = 0;
  while (k < count) {
    while (next < count && pending.size() < window) {
      const std::size_t end = std::min(count, next + per_task);
      std::vector<Work> works;
      works.reserve(end - next);
      for (; next < end; ++next) works.push_back(prepare(next));
      std::packaged_task<std::vector<Result>(unsigned)> task([works = std::move(works)](unsigned worker) mutable {
        std::vector<Result> results;
        results.reserve(works.size());
        for (Work& work : works) results.push_back(work(worker));
        return results;
      });
      pending.push_back(task.get_future());
      pool.submit(std::move(task));
    }
    std::vector<Result> results = pending.front().get();
    pending.pop_front();
    for (Result& result : results) consume(k++, std::move(result));
  }
#endif
}

}  // namespace pdf_kestrel
