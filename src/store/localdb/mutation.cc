/*
 * Runs one named mutation on a local database in a single transaction and logs it as an activity
 * event. apply_local_mutation finds the body by name, passes it a MutationContext and then reads
 * the result, the queued activities and the after-commit steps back from that context. If the
 * request carries an operation step, journaling is on while the body runs and the journal becomes
 * the recorded operation. The order matters: prepare the journal, run the body, stop journaling,
 * record, write events, commit, and only then run the queued steps.
 */
#include "store/localdb/mutation.h"

#include <array>

#include "base/log.h"
#include "store/localdb/agents.h"
#include "store/localdb/database_mutations.h"
#include "store/localdb/json.h"
#include "store/localdb/oplog.h"
#include "store/localdb/operations.h"
#include "store/localdb/pages_charts.h"
#include "store/localdb/products.h"
#include "store/localdb/records.h"
#include "store/localdb/rows.h"
#include "store/localdb/values_mutations.h"
#include "store/state/open.h"

namespace zentrova::store {
namespace {

using Family = StoreResult<void> (*)(MutationContext&, const Json& args);

// Leaves a document that is not an object unchanged, since it cannot take a member by name.
void set_member(Json& doc, const char* key, std::string_view value) {
  if (doc.is_object()) doc[key] = std::string(value);
}

StoreResult<void> databases_rename(MutationContext& ctx, const Json& args) {
  auto name = string_arg(args, "name");
  if (!name) return std::unexpected(name.error());
  // An owned copy, because the step queued below runs after this function has returned and its
  // locals are gone.
  std::string n(*name);
  if (auto r = update_doc(ctx.db.conn, "databases", ctx.database_id, [&](Json& d) { set_member(d, "name", n); }); !r)
    return r;
  // The registry is a separate connection with its own copy of the name, outside this transaction.
  // Updating it after the commit means that a failed mutation leaves the old name in both places.
  // The id and the name are captured by value; the registry is captured by reference and must
  // outlive the step.
  ctx.after_commit.push_back([&reg = ctx.registry, id = ctx.database_id, n]() -> StoreResult<void> {
    auto r = execute_cached(reg, "UPDATE databases SET name = ?2, updated_at = ?3 WHERE id = ?1",
                            {std::string_view(id), std::string_view(n), now_millis()});
    if (!r) return std::unexpected(r.error());
    return {};
  });
  return {};
}

// Both arguments are read before the write, so a call that lacks either one changes nothing.
StoreResult<void> pages_rename(MutationContext& ctx, const Json& args) {
  auto name = string_arg(args, "name");
  if (!name) return std::unexpected(name.error());
  auto page = string_arg(args, "page");
  if (!page) return std::unexpected(page.error());
  return update_doc(ctx.db.conn, "pages", *page, [&](Json& d) { set_member(d, "name", *name); });
}

// Ties a mutation name to its body. A null body makes find_family answer as it does for a name
// that is not listed, so both end in the same "unsupported" error. The table below has a fixed
// size, which must be raised along with a new entry or the build fails.
struct Entry {
  std::string_view name;
  Family body;  // nullptr: known, but its body is not wired in yet
};

// Every mutation name the front end may send.
constexpr std::array<Entry, 45> kMutations = {{
    {"databases:rename", databases_rename},
    {"databases:customize", databases_customize},
    {"pages:insert", pages_insert},
    {"pages:rename", pages_rename},
    {"pages:update", pages_update},
    {"pages:remove", pages_remove},
    {"pages:move", pages_move},
    {"pages:customize", pages_customize},
    {"charts:insert", charts_insert},
    {"charts:update", charts_update},
    {"charts:resize", charts_resize},
    {"charts:remove", charts_remove},
    {"charts:move", charts_move},
    {"operations:apply", operations_apply},
    {"operations:finalize", operations_finalize},
    {"operations:retire", operations_retire},
    {"products:remove", products_remove},
    {"products:removeMany", products_remove_many},
    {"records:removeMany", records_remove_many},
    {"attributes:insert", values_family::attributes_insert},
    {"attributes:update", values_family::attributes_update},
    {"attributes:remove", values_family::attributes_remove},
    {"values:update", values_family::values_update},
    {"mappings:upsert", values_family::mappings_upsert},
    {"mappings:remove", values_family::mappings_remove},
    {"mappings:value", values_family::mappings_value},
    {"mappings:score", values_family::mappings_score},
    {"mappings:submitSnapshot", values_family::mappings_submit_snapshot},
    {"mapping_claims:split", values_family::mapping_claims_split},
    {"mapping_refs:rewrite", values_family::mapping_refs_rewrite},
    {"records:insert", records_insert},
    {"records:cache", records_cache},
    {"products:insert", products_insert},
    {"products:rename", products_rename},
    {"products:update", products_update},
    {"products:submitSnapshot", values_family::products_submit_snapshot},
    {"notes:insert", values_family::notes_insert},
    {"notes:submitSteps", values_family::notes_submit_steps},
    {"notes:submitSnapshot", values_family::notes_submit_snapshot},
    {"snapshots:submit", values_family::snapshots_submit},
    {"snapshots:remove", values_family::snapshots_remove},
    {"agents:insert", agents_insert},
    {"agents:append", agents_append},
    {"agents:updateOrder", agents_update_order},
    {"events:import", events_import},
}};

Family find_family(std::string_view name) {
  for (const auto& e : kMutations)
    if (e.name == name) return e.body;
  return nullptr;
}

// An empty name takes the fallback just as an absent one does: with "Untitled", a nameless product
// is logged as "Product Untitled created".
std::string name_or(const Json& args, std::string_view fallback) {
  std::string n = json_string_or_empty(args, "name");
  return n.empty() ? std::string(fallback) : n;
}

// Gives an empty id when the result is not a string, instead of failing on the conversion.
std::string result_id(const Json& result) { return result.is_string() ? result.get<std::string>() : std::string(); }

ActivityEventInput activity(std::string action, std::string category, std::string description, std::string type,
                            std::string id) {
  return {std::move(action), std::move(category), std::move(description), std::move(type), std::move(id),
          Json::object()};
}

}  // namespace

// This list is separate from kMutations, so a mutation added there answers false here until its
// name is added as well.
bool mutation_changes_registry(std::string_view name) {
  for (std::string_view n : {"records:insert", "products:insert", "products:remove", "products:removeMany",
                             "records:removeMany", "databases:rename", "databases:customize", "operations:apply",
                             "operations:finalize"})
    if (n == name) return true;
  return false;
}

// Builds the event from the name, the arguments and the result alone, without reading the
// database. Inserted pages, charts, attributes and products take their id from the result; updates
// and removals take it from the arguments. A name without a branch, such as "values:update" or
// "products:removeMany", gives none.
std::optional<ActivityEventInput> own_activity(std::string_view name, const Json& args, const Json& result) {
  auto arg = [&](const char* key) { return json_string_or_empty(args, key); };
  if (name == "pages:insert")
    return activity("create_page", "database", "Page " + name_or(args, "") + " created", "page", result_id(result));
  if (name == "pages:rename")
    return activity("rename_page", "database", "Page renamed to " + name_or(args, ""), "page", arg("page"));
  if (name == "pages:update") return activity("update_page", "database", "Page settings updated", "page", arg("page"));
  if (name == "pages:remove") return activity("delete_page", "database", "Page deleted", "page", arg("page"));
  if (name == "charts:insert")
    return activity("create_chart", "database", "Chart created in dashboard", "chart", result_id(result));
  if (name == "charts:update") return activity("update_chart", "database", "Chart updated", "chart", arg("chart"));
  if (name == "charts:remove")
    return activity("delete_chart", "database", "Chart removed from dashboard", "chart", arg("chart"));
  if (name == "databases:rename")
    return activity("rename_database", "database", "Database renamed to " + name_or(args, ""), "database", "");
  if (name == "attributes:insert") {
    std::string object = arg("object");
    // Without an object the field is counted as one of patents, and the plural is formed by adding
    // an s: a field named Year gives "Field Year added to patents".
    if (object.empty()) object = "patent";
    return activity("add_field", "database", "Field " + name_or(args, "") + " added to " + object + "s", "attribute",
                    result_id(result));
  }
  if (name == "attributes:update")
    return activity("update_field", "database", "Field " + name_or(args, "field") + " updated", "attribute",
                    arg("attribute"));
  if (name == "attributes:remove")
    return activity("delete_field", "database", "Field deleted", "attribute", arg("attribute"));
  if (name == "products:insert")
    return activity("create_product", "data", "Product " + name_or(args, "Untitled") + " created", "product",
                    result_id(result));
  if (name == "products:rename")
    return activity("rename_product", "data", "Product renamed to " + name_or(args, ""), "product", arg("product"));
  if (name == "products:update")
    return activity("update_product", "data", "Product values updated", "product", arg("product"));
  if (name == "products:remove")
    return activity("delete_product", "data", "1 product(s) deleted", "product", arg("product"));
  if (name == "records:insert") {
    std::string kind = arg("object");
    // Any other kind, the empty text included, logs nothing. The kind also shapes the action, so
    // "paper" becomes "import_papers".
    if (kind != "patent" && kind != "paper" && kind != "standard") return std::nullopt;
    std::int64_t n = 0;
    Json metadata;
    // An "imported" object in the arguments wins over the result: its integer count is reported
    // and the whole object becomes the metadata. If that count is missing or not an integer there
    // is no event, whatever the result holds. Otherwise the length of the result's "inserted"
    // array counts, so three papers read "3 paper(s) imported into database".
    if (const Json* imported = json_member(args, "imported"); imported && imported->is_object()) {
      const Json* count = json_member(*imported, "count");
      if (!count || !count->is_number_integer()) return std::nullopt;
      n = count->get<std::int64_t>();
      metadata = *imported;
    } else {
      const Json* inserted = json_member(result, "inserted");
      if (!inserted || !inserted->is_array()) return std::nullopt;
      n = static_cast<std::int64_t>(inserted->size());
      metadata = Json{{"count", n}};
    }
    // An import that brought in nothing leaves no event.
    if (n == 0) return std::nullopt;
    ActivityEventInput a = activity("import_" + kind + "s", "data",
                                    std::to_string(n) + " " + kind + "(s) imported into database", "database", "");
    a.metadata = std::move(metadata);
    return a;
  }
  return std::nullopt;
}

// Answers with the result the body left in the context. The body's change, the recorded operation
// and the events share one transaction, and a failure in any of them returns before the commit, so
// they are kept together or not at all. Failures after the commit are logged and do not alter the
// answer.
StoreResult<Json> apply_local_mutation(LocalDb& db, Connection& registry, const MutationRequest& request) {
  // Arguments are walked recursively by the families and the canonical
  // writer; refuse nesting deeper than the store keeps anywhere.
  if (auto deep = check_json_depth(request.args); !deep) return std::unexpected(deep.error());
  const std::int64_t now = now_millis();
  // A database without a row of its own is accepted and gets an empty org; only a failed read ends
  // the call.
  auto own = read_doc(db.conn, "databases", request.database_id);
  if (!own) return std::unexpected(own.error());
  std::string org = *own ? json_string_or_empty(**own, "org") : std::string();
  // Runs before the transaction begins, so this preparation is not part of what a failed mutation
  // leaves uncommitted.
  if (auto r = ensure_change_journal(db); !r) return std::unexpected(r.error());

  // Immediate, not deferred: a deferred transaction that reads before it
  // writes cannot wait for another process's writer (SQLite fails its
  // upgrade at once, past the busy timeout), so a second window on the same
  // store would see "database is locked" instead of waiting its turn.
  auto tx = Transaction::begin(db.conn, "BEGIN IMMEDIATE");
  if (!tx) return std::unexpected(tx.error());
  // Journaling must be off again whichever way the frame is left.
  struct JournalOff {
    LocalDb& db;
    // The guard is declared after tx and so is destroyed before it: on an early return the update
    // runs while the transaction is still open, and after a commit it runs on its own. The result
    // is dropped because a destructor cannot return it.
    ~JournalOff() { (void)db.conn.exec("UPDATE tracking SET enabled = 0"); }
  } journal_off{db};

  MutationContext ctx{db, registry, std::string(request.database_id), org};
  ctx.agent = request.agent;
  // Recording needs a step in the request. Mutations named "operations:" are not recorded here
  // even when they carry one.
  ctx.recording = request.step.has_value() && !request.name.starts_with("operations:");
  ctx.time = now;
  if (ctx.recording) {
    // Derived before the body runs, so whatever it reads from the database is the state that the
    // mutation has not changed yet.
    auto step = derive_operation_step(db.conn, *request.step);
    if (!step) return std::unexpected(step.error());
    ctx.step = std::move(*step);
    auto t = operation_time(db.conn, now);
    if (!t) return std::unexpected(t.error());
    // Replaces the plain clock reading, so the recorded operation and the activity events carry
    // the same time.
    ctx.time = *t;
  }
  // Emptying the journal first keeps earlier entries out of the operation recorded below.
  // Journaling is then set either way, so a request that is not recorded also turns off a flag
  // that was left on.
  if (auto r = clear_journal(db.conn); !r) return std::unexpected(r.error());
  if (auto r = set_journaling(db, ctx.recording); !r) return std::unexpected(r.error());

  Family body = find_family(request.name);
  if (!body) return io_error("unsupported local mutation: " + std::string(request.name));
  // Bodies can count on an object. Null or an array becomes an empty object, and a body such as
  // databases_rename then reports the missing argument itself.
  const Json args = request.args.is_object() ? request.args : Json::object();
  if (auto r = body(ctx, args); !r) return std::unexpected(r.error());

  // Switched off before the journal is read, so that nothing written from here on is journaled as
  // part of the mutation.
  if (auto r = set_journaling(db, false); !r) return std::unexpected(r.error());
  if (ctx.recording) {
    // The step can be dereferenced because the recording block above has filled it or returned.
    if (auto r = record_operation_from_journal(db.conn, *ctx.step, ctx.agent, ctx.time); !r)
      return std::unexpected(r.error());
  }
  // A silent request writes no events at all, not even those the body queued.
  if (!request.silent) {
    std::vector<ActivityEventInput> events;
    // This flag governs just the mutation's own event. Queued ones are written either way, after
    // it and in the order in which they were added.
    if (ctx.activity_wanted) {
      if (auto a = own_activity(request.name, args, ctx.result)) events.push_back(std::move(*a));
    }
    for (auto& q : ctx.queued_activities) events.push_back(std::move(q));
    for (const auto& e : events) {
      if (auto r = insert_event(db.conn, build_activity_event(ctx.database_id, ctx.org, ctx.time, e)); !r)
        return std::unexpected(r.error());
    }
  }
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());

  // Committed: what follows cannot undo the mutation, and answering failure
  // now would make the caller retry a change that already happened.
  if (mutation_changes_counts(request.name)) {
    // Capturing by reference works because the loop below runs the step before this function
    // returns. Being queued last, the recount follows the steps the body added. Both returns spell
    // out StoreResult<void> so that the lambda has one return type.
    ctx.after_commit.push_back([&] {
      auto r = recount_record_counts(db.conn, registry, ctx.database_id);
      if (!r) return StoreResult<void>(std::unexpected(r.error()));
      return StoreResult<void>();
    });
  }
  for (auto& step : ctx.after_commit) {
    // A failed step is logged and the loop goes on, so one failure does not hold back the steps
    // after it.
    if (auto r = step(); !r) {
      base::logger("zentrova_desktop_lib::store::localdb")
          ->error("[store] registry update after commit failed db={} mutation={} err={}", ctx.database_id,
                  request.name, r.error().display());
    }
  }
  return ctx.result;
}

}  // namespace zentrova::store
