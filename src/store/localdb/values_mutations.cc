/*
 * Maps mutation names to the code that carries them out, and adapts the dispatcher's context to
 * the narrower frame which that code takes. The per-name entries of values_family call run, which
 * builds a ValuesMutationFrame, passes it to apply_values_mutation, trashes any displaced notes
 * and copies the answer into the context. Removing an attribute or mapping keeps a fixed order:
 * take a stamp, read the row, stamp it deleted, then file a trash object. An error ends the call
 * at once, so undoing earlier writes is left to the surrounding transaction.
 */
#include "store/localdb/values_mutations.h"

#include <array>

#include "store/localdb/attributes.h"
#include "store/localdb/doc_tests.h"
#include "store/localdb/json.h"
#include "store/localdb/mappings.h"
#include "store/localdb/mutation.h"
#include "store/localdb/notes.h"
#include "store/localdb/page_upkeep.h"
#include "store/localdb/rows.h"
#include "store/localdb/trash.h"

namespace zentrova::store {
namespace {

using MutationResult = StoreResult<ValuesMutationOutcome>;

// Must agree with the comparisons in apply_values_mutation: a name listed only here passes
// is_values_mutation and then finds no body. Keep the size exact, since a spare slot would hold an
// empty name and match one.
constexpr std::array<std::string_view, 17> kNames = {
    "values:update",         "attributes:insert",    "attributes:update",    "attributes:remove",
    "mappings:upsert",       "mappings:remove",      "mappings:value",       "mappings:score",
    "mappings:submitSnapshot", "mapping_claims:split", "mapping_refs:rewrite", "notes:insert",
    "notes:submitSteps",     "notes:submitSnapshot", "snapshots:submit",     "snapshots:remove",
    "products:submitSnapshot",
};

// For bodies that answer with plain Json: errors pass through, and results get the default flags,
// activity wanted and no rebase.
MutationResult wrap(StoreResult<Json> result) {
  if (!result) return std::unexpected(result.error());
  return ValuesMutationOutcome{std::move(*result)};
}

// The answer of a removal that found nothing to remove. It is a success, so removing the same
// attribute twice does not fail, but the second call asks for no activity.
ValuesMutationOutcome nothing_changed() { return {Json(nullptr), false, false}; }

bool is_snapshot_submission(std::string_view name) {
  return name == "notes:submitSnapshot" || name == "snapshots:submit" || name == "products:submitSnapshot" ||
         name == "mappings:submitSnapshot";
}

}  // namespace

bool is_values_mutation(std::string_view name) {
  for (auto n : kNames)
    if (n == name) return true;
  return false;
}

MutationResult attributes_remove(ValuesMutationFrame& frame, const Json& args) {
  auto id = string_arg(args, "attribute");
  if (!id) return std::unexpected(id.error());
  // The same stamp goes onto the row and into move_to_trash, so the row and its trash operation
  // carry one time.
  auto stamp = frame.trash_stamp("attribute");
  if (!stamp) return std::unexpected(stamp.error());
  auto doc = read_doc(frame.conn, "attributes", *id);
  if (!doc) return std::unexpected(doc.error());
  // Leaving here for an attribute already in the trash also keeps its first deletion stamp from
  // being overwritten.
  if (!*doc || ((**doc).is_object() && (**doc).contains("deletedAt"))) return nothing_changed();
  auto stamped = stamp_doc_deleted(frame.conn, "attributes", *id, *stamp);
  if (!stamped) return std::unexpected(stamped.error());
  if (!*stamped) return nothing_changed();
  const std::string attribute(*id);
  auto fragments = frame.clean_page_settings(std::span<const std::string>(&attribute, 1));
  if (!fragments) return std::unexpected(fragments.error());
  Json trash = Json::object();
  trash["kind"] = "attribute";
  trash["attributes"] = Json::array({attribute});
  // What was cut from the page settings travels inside the trash object, because a restore puts it
  // back from there.
  trash["fragments"] = std::move(*fragments);
  std::vector<std::string> names{json_string_or_empty(**doc, "name")};
  if (auto r = frame.move_to_trash(trash, std::move(names), *stamp); !r) return std::unexpected(r.error());
  return ValuesMutationOutcome{Json(nullptr)};
}

MutationResult mappings_remove(ValuesMutationFrame& frame, const Json& args) {
  auto id = string_arg(args, "id");
  if (!id) return std::unexpected(id.error());
  auto stamp = frame.trash_stamp("mapping");
  if (!stamp) return std::unexpected(stamp.error());
  auto doc = read_doc(frame.conn, "values", *id);
  if (!doc) return std::unexpected(doc.error());
  if (!*doc) return nothing_changed();
  const Json* value = json_member(**doc, "value");
  const Json* claim = value ? json_member(*value, "claim") : nullptr;
  // Only a row with a non-null value.claim is a mapping. A plain value or cell note reached by its
  // id is left alone, as is a row already trashed.
  if (!claim || claim->is_null() || json_member(**doc, "deletedAt")) return nothing_changed();
  auto stamped = stamp_doc_deleted(frame.conn, "values", *id, *stamp);
  if (!stamped) return std::unexpected(stamped.error());
  // Uses the document as read before the stamping, so the label is built from a copy without
  // deletedAt.
  auto label = claim_label(frame.conn, **doc);
  if (!label) return std::unexpected(label.error());
  Json trash = Json::object();
  trash["kind"] = "mapping";
  trash["values"] = Json::array({std::string(*id)});
  if (auto r = frame.move_to_trash(trash, {std::move(*label)}, *stamp); !r) return std::unexpected(r.error());
  return ValuesMutationOutcome{Json(nullptr)};
}

// The result has two layers: the outer optional is empty for an unknown name, while the failure of
// a known one is an error inside a filled optional.
std::optional<MutationResult> apply_values_mutation(ValuesMutationFrame& frame, std::string_view name, const Json& args) {
  Connection& conn = frame.conn;
  if (name == "values:update") return wrap(values_update(conn, frame.database, frame.org, args, frame.displaced));
  if (name == "attributes:insert") return wrap(attributes_insert(conn, frame.database, frame.org, frame.time, args));
  if (name == "attributes:update") return wrap(attributes_update(conn, args));
  if (name == "attributes:remove") return attributes_remove(frame, args);
  if (name == "mappings:upsert") return wrap(mappings_upsert(conn, frame.database, frame.org, frame.time, args));
  if (name == "mappings:remove") return mappings_remove(frame, args);
  if (name == "mappings:value") return wrap(mappings_value(conn, frame.time, args));
  if (name == "mappings:score") return wrap(mappings_score(conn, frame.time, args));
  if (name == "mapping_claims:split") return wrap(mapping_claims_split(conn, args));
  if (name == "mapping_refs:rewrite") return wrap(mapping_refs_rewrite(conn, args));
  if (name == "notes:insert") return wrap(notes_insert(conn, frame.database, frame.org, args));
  if (name == "snapshots:remove") return wrap(snapshots_remove(conn, args));
  if (is_snapshot_submission(name)) return wrap(submit_note_snapshot(conn, args));
  if (name == "notes:submitSteps") {
    auto outcome = submit_note_steps(conn, args);
    if (!outcome) return std::unexpected(outcome.error());
    // Built by hand because wrap would lose needs_rebase.
    return ValuesMutationOutcome{std::move(outcome->result), true, outcome->needs_rebase};
  }
  return std::nullopt;
}

namespace values_family {
namespace {

// Runs one name with the dispatcher's frame.
StoreResult<void> run(MutationContext& ctx, std::string_view name, const Json& args) {
  DisplacedNotes displaced;
  displaced.stamp = ctx.time;
  if (name == "values:update") {
    // write_value stamps notes while it runs, so the "note" stamp must be known before the body
    // starts. The other names add nothing to displaced and keep the mutation's time.
    auto stamp = trash_stamp(ctx.db.conn, "note", std::nullopt, ctx.step, ctx.time);
    if (!stamp) return std::unexpected(stamp.error());
    displaced.stamp = *stamp;
  }
  // The frame refers to the local displaced, and its hooks capture ctx by reference, so it must
  // not be kept beyond this call.
  ValuesMutationFrame frame{
      ctx.db.conn,
      ctx.database_id,
      ctx.org,
      ctx.time,
      displaced,
      [&ctx](std::string_view kind) { return trash_stamp(ctx.db.conn, kind, std::nullopt, ctx.step, ctx.time); },
      [&ctx](const Json& block, std::vector<std::string> names, std::int64_t stamp) -> StoreResult<void> {
        auto r = move_to_trash(ctx.db.conn, block, names, stamp, ctx.step, ctx.agent);
        if (!r) return std::unexpected(r.error());
        return {};
      },
      [&ctx](std::span<const std::string> attributes) -> StoreResult<Json> {
        auto fragments = clean_page_settings(ctx.db.conn, IdSet(attributes.begin(), attributes.end()), false);
        if (!fragments) return std::unexpected(fragments.error());
        return Json(std::move(*fragments));
      },
  };
  auto outcome = apply_values_mutation(frame, name, args);
  // The outer optional has to be tested first, since the next line reads through it.
  if (!outcome) return io_error("unsupported local mutation: " + std::string(name));
  if (!*outcome) return std::unexpected(outcome->error());
  // Reached only when the body succeeded. Without this step a cleared note would carry deletedAt
  // but belong to no trash operation.
  if (!displaced.ids.empty()) {
    if (auto r = trash_displaced_notes(ctx, displaced); !r) return r;
  }
  // Set last, so a failure in the body or in the trash step does not reach these assignments.
  ctx.result = std::move((*outcome)->result);
  ctx.activity_wanted = (*outcome)->activity_wanted;
  return {};
}

}  // namespace

// The notes that value writes emptied go to the trash together, as one
// operation of kind "note" under the step's note stamp, with one event.
StoreResult<void> trash_displaced_notes(MutationContext& ctx, const DisplacedNotes& displaced) {
  std::vector<std::string> names;
  // Only the first five ids are looked up for labels, while the block lists them all. Seven
  // displaced notes give at most 5 names, 7 ids in the block and the text "7 notes deleted".
  for (std::size_t i = 0; i < displaced.ids.size() && i < 5; ++i) {
    auto doc = read_doc(ctx.db.conn, "values", displaced.ids[i]);
    if (!doc) return std::unexpected(doc.error());
    // A missing row adds no label but still uses one of the five places, so names may even stay
    // empty, which the description below allows for.
    if (!*doc) continue;
    auto label = note_label(ctx.db.conn, **doc);
    if (!label) return std::unexpected(label.error());
    names.push_back(std::move(*label));
  }
  Json block = Json::object();
  block["kind"] = "note";
  block["values"] = displaced.ids;
  if (auto r = move_to_trash(ctx.db.conn, block, names, displaced.stamp, ctx.step, ctx.agent); !r)
    return std::unexpected(r.error());
  const std::string description = displaced.ids.size() == 1 && !names.empty()
                                      ? "Note " + names.front() + " deleted"
                                      : std::to_string(displaced.ids.size()) + " notes deleted";
  // front() needs at least one id, which run ensures before calling. The first note stands as the
  // activity's target even when several were trashed.
  ctx.queued_activities.push_back({"delete_note", "data", description, "note", displaced.ids.front(), Json::object()});
  return {};
}

// In this and the following entries the literal given to run picks the body, not the function's
// name. A spelling that apply_values_mutation does not know ends in the "unsupported local
// mutation" error.
StoreResult<void> values_update(MutationContext& ctx, const Json& args) { return run(ctx, "values:update", args); }
StoreResult<void> attributes_insert(MutationContext& ctx, const Json& args) {
  return run(ctx, "attributes:insert", args);
}
StoreResult<void> attributes_update(MutationContext& ctx, const Json& args) {
  return run(ctx, "attributes:update", args);
}
StoreResult<void> attributes_remove(MutationContext& ctx, const Json& args) {
  return run(ctx, "attributes:remove", args);
}
StoreResult<void> mappings_upsert(MutationContext& ctx, const Json& args) { return run(ctx, "mappings:upsert", args); }
StoreResult<void> mappings_value(MutationContext& ctx, const Json& args) { return run(ctx, "mappings:value", args); }
StoreResult<void> mappings_score(MutationContext& ctx, const Json& args) { return run(ctx, "mappings:score", args); }
StoreResult<void> mappings_submit_snapshot(MutationContext& ctx, const Json& args) {
  return run(ctx, "mappings:submitSnapshot", args);
}
StoreResult<void> mapping_claims_split(MutationContext& ctx, const Json& args) {
  return run(ctx, "mapping_claims:split", args);
}
StoreResult<void> mapping_refs_rewrite(MutationContext& ctx, const Json& args) {
  return run(ctx, "mapping_refs:rewrite", args);
}
StoreResult<void> notes_insert(MutationContext& ctx, const Json& args) { return run(ctx, "notes:insert", args); }
// A rebase answer writes nothing, so the frame records no operation for it;
// the steps call has no activity of its own either way.
StoreResult<void> notes_submit_steps(MutationContext& ctx, const Json& args) {
  return run(ctx, "notes:submitSteps", args);
}
StoreResult<void> notes_submit_snapshot(MutationContext& ctx, const Json& args) {
  return run(ctx, "notes:submitSnapshot", args);
}
StoreResult<void> snapshots_submit(MutationContext& ctx, const Json& args) {
  return run(ctx, "snapshots:submit", args);
}
StoreResult<void> snapshots_remove(MutationContext& ctx, const Json& args) {
  return run(ctx, "snapshots:remove", args);
}
StoreResult<void> products_submit_snapshot(MutationContext& ctx, const Json& args) {
  return run(ctx, "products:submitSnapshot", args);
}
// The mappings_remove that takes a frame is a different function in the outer namespace, and this
// one reaches it through run and apply_values_mutation.
StoreResult<void> mappings_remove(MutationContext& ctx, const Json& args) { return run(ctx, "mappings:remove", args); }

}  // namespace values_family

}  // namespace zentrova::store
