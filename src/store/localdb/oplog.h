#pragma once
// The operation log: every recorded mutation becomes one operation document
// holding the row images needed to undo and redo it, drained from the
// connection's change journal.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/localdb/sqlite.h"

namespace zentrova::store {

// Beyond these an operation is still filed, but without images ("overflow").
inline constexpr std::int64_t kMaxOperationItems = 4000;
inline constexpr std::int64_t kMaxStepOperations = 256;
inline constexpr std::int64_t kMaxOperationBytes = 4194304;

// The step a new operation is filed under: a change made after an undo never
// lands on a stack that still holds undone operations, but on "step~t" where
// t is the newest undone operation's changedAt (repeated while that one also
// holds undone operations).
StoreResult<std::string> derive_operation_step(Connection& conn, std::string_view step);

// The time T of a recorded mutation: now, or one above the newest stackedAt,
// whichever is larger, so later operations always stack higher.
StoreResult<std::int64_t> operation_time(Connection& conn, std::int64_t now);

StoreResult<std::int64_t> count_step_operations(Connection& conn, std::string_view step);

// Empties the journal; the frame does this before every recorded body.
StoreResult<void> clear_journal(Connection& conn);

// Sets "size" to the length of the document's canonical text (taken with
// size 0) and returns the canonical text to store.
StoreResult<std::string> finish_operation_doc(Json& doc);

// Drains the journal into one operation document (none when the mutation
// changed nothing worth undoing). Runs inside the mutation's transaction after
// journaling was switched off.
StoreResult<void> record_operation_from_journal(Connection& conn, std::string_view step,
                                                const std::optional<std::string>& agent, std::int64_t time);

// "Delete page Intro", "Remove 3 patents", "Delete 2 claim charts", ...
std::string trash_label(std::string_view kind, const std::vector<std::string>& names, std::size_t count);

}  // namespace zentrova::store
