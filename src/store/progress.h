#pragma once
// How long work of the store tells how far it has come: `done` of `total`
// units, and what it is doing now. An empty function asks for no reports.
#include <cstdint>
#include <functional>
#include <string_view>

namespace zentrova::store {

using StepProgress = std::function<void(std::uint64_t done, std::uint64_t total, std::string_view step)>;

inline void report(const StepProgress& progress, std::uint64_t done, std::uint64_t total, std::string_view step) {
  if (progress) progress(done, total, step);
}

}  // namespace zentrova::store
