#pragma once
// Rows whose work runs on the blocking pool after the arguments (and anything
// that must come first, such as a read under the store's locks) have been
// dealt with on the task thread. The job answers the call from the pool, so
// no task thread, and never the main thread, waits on it.
#include <exception>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include "commands/kit/dispatch.h"
#include "shell/runtime.h"
#include "store/error.h"

namespace zentrova::commands::pdf {

using kit::Json;

// Catches whatever `fn` throws: the text of a std::exception's what(), of a
// thrown string, or "unknown panic". The package reports its own failures as
// values; anything thrown is a fault inside it that must not take the
// process down.
template <class F>
std::expected<std::invoke_result_t<F>, std::string> guard_panics(F&& fn) {
  try {
    return std::forward<F>(fn)();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (const std::string& text) {
    return std::unexpected(text);
  } catch (const char* text) {
    return std::unexpected(std::string(text ? text : "unknown panic"));
  } catch (...) {
    return std::unexpected(std::string("unknown panic"));
  }
}

// A job that ended by throwing, in the row's error shape.
template <class E>
E failed_job(std::string text) {
  if constexpr (std::is_same_v<E, store::StoreError>)
    return store::StoreError::io(std::move(text));
  else
    return text;
}

// Runs `job` (returning a std::expected) on the blocking pool and answers the
// call with its result; a job that throws is answered as its error.
template <class Job>
void answer_from_pool(shell::Responder responder, Job job) {
  shell::Runtime::get().spawn_blocking([responder = std::move(responder), job = std::move(job)]() mutable {
    using E = typename std::invoke_result_t<Job&>::error_type;
    auto result = guard_panics([&] { return job(); });
    if (result)
      kit::answer(responder, std::move(*result));
    else
      responder.reject(kit::to_rejection(failed_job<E>(std::move(result.error()))));
  });
}

template <class T>
inline constexpr bool is_expected_v = false;
template <class T, class E>
inline constexpr bool is_expected_v<std::expected<T, E>> = true;

// For `kit::wrap_later` rows: hands the prepared job to the pool, or, when
// preparing it failed (a std::expected holding an error), answers at once.
template <class Prepared>
void run_pooled(shell::Responder responder, Prepared prepared) {
  if constexpr (is_expected_v<Prepared>) {
    if (!prepared) return responder.reject(kit::to_rejection(prepared.error()));
    answer_from_pool(std::move(responder), std::move(*prepared));
  } else {
    answer_from_pool(std::move(responder), std::move(prepared));
  }
}

}  // namespace zentrova::commands::pdf
