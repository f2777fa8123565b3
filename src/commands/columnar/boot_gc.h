#pragma once
// The collection of old generations at start-up: in the background, on the
// blocking pool, its outcome only logged.
#include <functional>
#include <memory>

#include "columnar/collect.h"
#include "columnar/columnar_state.h"

namespace zentrova::commands::columnar {

using BootCollection = std::function<zentrova::columnar::ColumnarResult<zentrova::columnar::CollectionResult>()>;

// Runs the collection and logs what came of it under the application's log
// target; an exception from it is logged as the task's own failure.
void run_boot_collection(const BootCollection& collect);

// Starts the collection of the whole cache on the blocking pool; returns at once.
void start_columnar_boot_gc(std::shared_ptr<zentrova::columnar::ColumnarState> state);

}  // namespace zentrova::commands::columnar
