#pragma once
// The shared async runtime: one io_context on a few threads for tasks and
// timers, a separate pool for blocking work, and the hand-back to GTK's main
// loop, which owns every window and web view.
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

namespace zentrova::shell {

class Runtime {
 public:
  // The process-wide runtime, started on first use.
  static Runtime& get();

  Runtime(unsigned task_threads, unsigned blocking_threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& io() { return io_; }

  // A detached task on the task threads.
  void spawn(std::function<void()> task) { boost::asio::post(io_, std::move(task)); }
  // A detached job on the blocking pool.
  void spawn_blocking(std::function<void()> job) { boost::asio::post(blocking_, std::move(job)); }
  // Runs `task` on a task thread once `delay` has passed.
  void after(std::chrono::milliseconds delay, std::function<void()> task);

  void stop();

 private:
  boost::asio::io_context io_;
  std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
  std::vector<std::thread> threads_;
  boost::asio::thread_pool blocking_;
};

// Queues `fn` to run on the GTK main thread (the default main context).
void run_on_main(std::function<void()> fn);

}  // namespace zentrova::shell
