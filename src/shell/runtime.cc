#include "shell/runtime.h"

#include <glib.h>

#include <algorithm>
#include <thread>

namespace zentrova::shell {

Runtime& Runtime::get() {
  static Runtime runtime(std::clamp(std::thread::hardware_concurrency(), 2u, 4u), 4);
  return runtime;
}

Runtime::Runtime(unsigned task_threads, unsigned blocking_threads)
    : guard_(std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
          io_.get_executor())),
      blocking_(blocking_threads) {
  for (unsigned i = 0; i < task_threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
  guard_.reset();
  io_.stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
  blocking_.stop();
  blocking_.join();
}

void Runtime::after(std::chrono::milliseconds delay, std::function<void()> task) {
  auto timer = std::make_shared<boost::asio::steady_timer>(io_, delay);
  timer->async_wait([timer, task = std::move(task)](const boost::system::error_code& ec) {
    if (!ec) task();
  });
}

void run_on_main(std::function<void()> fn) {
  // Always queued, never run inline: g_main_context_invoke would run the
  // function on the calling thread whenever nobody owns the main context
  // (and inside the caller's locks when called from the main thread).
  auto* boxed = new std::function<void()>(std::move(fn));
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

}  // namespace zentrova::shell
