#pragma once
// The mutations of attributes, cells, claim mappings and notes, behind one
// entry that the mutation dispatcher calls with its frame.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/localdb/sqlite.h"
#include "store/localdb/values.h"

namespace zentrova::store {

// What these mutations need of the surrounding mutation frame. The frame owns
// the transaction, the clock and the trash; the hooks reach its trash.
struct ValuesMutationFrame {
  Connection& conn;
  std::string_view database;
  std::string_view org;
  std::int64_t time = 0;       // the mutation's time
  DisplacedNotes& displaced;   // cell notes that value writes trashed
  // The deletion stamp shared by trash of one kind within the step.
  std::function<StoreResult<std::int64_t>(std::string_view kind)> trash_stamp;
  // Files one trash operation: its trash object, the names shown, the stamp.
  std::function<StoreResult<void>(const Json& trash, std::vector<std::string> names, std::int64_t stamp)>
      move_to_trash;
  // Removes attributes from every table page's settings; answers the
  // fragments that restoring puts back.
  std::function<StoreResult<Json>(std::span<const std::string> attributes)> clean_page_settings;
};

struct ValuesMutationOutcome {
  Json result;
  // False when the mutation changed nothing, so no activity is written.
  bool activity_wanted = true;
  // notes:submitSteps found the client behind or ahead: nothing was written
  // and the frame ends the mutation unrecorded.
  bool needs_rebase = false;
};

// Whether `name` is one of the mutations served here.
bool is_values_mutation(std::string_view name);

// Runs the mutation; none when the name is not one of these.
std::optional<StoreResult<ValuesMutationOutcome>> apply_values_mutation(ValuesMutationFrame& frame,
                                                                        std::string_view name, const Json& args);

// The bodies that need the frame's trash.
StoreResult<ValuesMutationOutcome> attributes_remove(ValuesMutationFrame& frame, const Json& args);
StoreResult<ValuesMutationOutcome> mappings_remove(ValuesMutationFrame& frame, const Json& args);

struct MutationContext;

// The family bodies as the mutation dispatcher calls them, one per name.
// They run inside the dispatcher's frame and leave their answer in it.
namespace values_family {
StoreResult<void> values_update(MutationContext& ctx, const Json& args);
StoreResult<void> attributes_insert(MutationContext& ctx, const Json& args);
StoreResult<void> attributes_update(MutationContext& ctx, const Json& args);
StoreResult<void> attributes_remove(MutationContext& ctx, const Json& args);
StoreResult<void> mappings_upsert(MutationContext& ctx, const Json& args);
StoreResult<void> mappings_remove(MutationContext& ctx, const Json& args);
StoreResult<void> mappings_value(MutationContext& ctx, const Json& args);
StoreResult<void> mappings_score(MutationContext& ctx, const Json& args);
StoreResult<void> mappings_submit_snapshot(MutationContext& ctx, const Json& args);
StoreResult<void> mapping_claims_split(MutationContext& ctx, const Json& args);
StoreResult<void> mapping_refs_rewrite(MutationContext& ctx, const Json& args);
StoreResult<void> notes_insert(MutationContext& ctx, const Json& args);
StoreResult<void> notes_submit_steps(MutationContext& ctx, const Json& args);
StoreResult<void> notes_submit_snapshot(MutationContext& ctx, const Json& args);
StoreResult<void> snapshots_submit(MutationContext& ctx, const Json& args);
StoreResult<void> snapshots_remove(MutationContext& ctx, const Json& args);
StoreResult<void> products_submit_snapshot(MutationContext& ctx, const Json& args);

// Moves the cell notes that value writes emptied to the trash as one
// operation of kind "note" and queues the "delete_note" activity. Run by the
// family after its body whenever `displaced` holds ids.
StoreResult<void> trash_displaced_notes(MutationContext& ctx, const DisplacedNotes& displaced);
}  // namespace values_family

}  // namespace zentrova::store
