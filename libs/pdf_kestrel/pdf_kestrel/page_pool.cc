/*
 * Workers share one queue under one mutex: submitting appends a task and wakes a sleeper, and a
 * worker takes the front task and runs it unlocked. Tasks start in order but may finish in any.
 */
#include "pdf_kestrel/page_pool.h"

#if PDF_KESTREL_PAGE_THREADS
#include <sched.h>
#endif

namespace pdf_kestrel {

#if !PDF_KESTREL_PAGE_THREADS
unsigned available_cores() { return 1; }
#else
unsigned available_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

PagePool::PagePool(unsigned threads) {
  workers_.reserve(threads);
  for (unsigned w = 0; w < threads; ++w)
    workers_.emplace_back([this, w](std::stop_token stop) { run(stop, w); });
}

PagePool::~PagePool() {
  std::deque<Task> dropped;
  {
    std::lock_guard lock(mutex_);
    // Taken out before the stop, or workers would go on to run them; they are destroyed after the
    // join, outside the lock.
    dropped.swap(queue_);
  }
  for (std::jthread& worker : workers_) worker.request_stop();
  workers_.clear();  // joins
}

void PagePool::submit(Task task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void PagePool::run(std::stop_token stop, unsigned worker) {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      // After a stop this still gives true while tasks remain, and false once the queue is empty.
      if (!wake_.wait(lock, stop, [&] { return !queue_.empty(); })) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task(worker);
  }
}

#endif

}  // namespace pdf_kestrel
