/*
 * Applies mutations that create agent conversations, append messages to them, set their order and
 * import events. A conversation's fields live in a JSON document that is read, changed and written
 * back whole, while messages are rows numbered per agent. Appending continues from the highest
 * stored number and then updates the agent's document through touch_agent. Each step returns at
 * its first error without undoing statements that have already run, so keeping a mutation whole is
 * up to the caller.
 */
#include "store/localdb/agents.h"

#include "store/localdb/ids.h"
#include "store/localdb/json.h"
#include "store/localdb/rows.h"
#include "store/state/open.h"

namespace zentrova::store {
namespace {

// Turns an absent member into JSON null, so the inserted document has the key either way.
Json member_or_null(const Json& args, std::string_view key) {
  const Json* m = json_member(args, key);
  return m ? *m : Json(nullptr);
}

std::optional<std::string> optional_string(const Json& args, std::string_view key) {
  const Json* m = json_member(args, key);
  if (m && m->is_string()) return m->get<std::string>();
  return std::nullopt;
}

// Blank means absent, null, "" or []. A string of spaces, 0, false and {} all count as filled.
bool blank(const Json* v) {
  return !v || v->is_null() || (v->is_string() && v->get_ref<const std::string&>().empty()) ||
         (v->is_array() && v->empty());
}

// Fails in two ways: the read itself can fail, or it succeeds without finding a row, which becomes
// a "doc not found" error.
StoreResult<Json> agent_doc(Connection& conn, std::string_view agent) {
  auto doc = read_doc(conn, "agents", agent);
  if (!doc) return std::unexpected(doc.error());
  if (!*doc) return io_error("doc not found: agents/" + std::string(agent));
  return std::move(**doc);
}

}  // namespace

StoreResult<void> agents_insert(MutationContext& ctx, const Json& args) {
  std::string id = new_local_id();
  Json parent = member_or_null(args, "parent");
  Json doc = Json::object();
  doc["_id"] = id;
  doc["_creationTime"] = ctx.time;
  doc["org"] = ctx.org;
  doc["context"] = Json{{"database", ctx.database_id}};
  doc["skills"] = member_or_null(args, "skills");
  doc["parent"] = parent;
  doc["title"] = member_or_null(args, "title");
  doc["seed"] = member_or_null(args, "seed");
  doc["lastMessageAt"] = ctx.time;
  doc["status"] = "completed";
  doc["updated_at"] = ctx.time;
  auto text = canonical_json_text(doc);
  if (!text) return std::unexpected(text.error());
  // Only a string parent reaches the column. With parent 7 the document keeps 7 while the column
  // is NULL.
  std::optional<std::string> parent_id;
  if (parent.is_string()) parent_id = parent.get<std::string>();
  auto r = execute_cached(ctx.db.conn, "INSERT INTO agents (id, parent, lastMessageAt, doc) VALUES (?1, ?2, ?3, ?4)",
                          {std::string_view(id), sql_opt(parent_id), ctx.time, std::string_view(*text)});
  if (!r) return std::unexpected(r.error());
  ctx.result = id;
  return {};
}

// Yields 0 for an agent without messages, so the first one appended gets number 1.
StoreResult<std::int64_t> max_message_seq(Connection& conn, std::string_view agent) {
  auto n = query_int(conn, "SELECT COALESCE(MAX(seq), 0) FROM messages WHERE agent = ?1", {agent});
  if (!n) return std::unexpected(n.error());
  return n->value_or(0);
}

StoreResult<void> touch_agent(Connection& conn, std::string_view agent, std::int64_t time,
                              const std::optional<std::string>& title, const std::optional<std::string>& error) {
  auto doc = agent_doc(conn, agent);
  if (!doc) return std::unexpected(doc.error());
  Json& d = *doc;
  // A stored document that isn't an object is replaced by an empty one, because assigning by key
  // to another JSON type would throw.
  if (!d.is_object()) d = Json::object();
  d["lastMessageAt"] = time;
  // The first title wins: a stored "" takes "First", and a later "Second" changes nothing.
  if (title && blank(json_member(d, "title"))) d["title"] = *title;
  if (error) {
    d["status"] = "failed";
    d["error"] = *error;
  }
  // Taken from the clock at this moment, whereas lastMessageAt carries the time passed in.
  d["updated_at"] = now_millis();
  return write_doc(conn, "agents", agent, d);
}

StoreResult<void> set_agent_order(Connection& conn, std::string_view agent, const std::optional<Json>& order) {
  auto doc = agent_doc(conn, agent);
  if (!doc) return std::unexpected(doc.error());
  Json& d = *doc;
  if (!d.is_object()) d = Json::object();
  if (order) d["order"] = *order;
  d["updated_at"] = now_millis();
  return write_doc(conn, "agents", agent, d);
}

StoreResult<void> agents_append(MutationContext& ctx, const Json& args) {
  auto agent = string_arg(args, "agent");
  if (!agent) return std::unexpected(agent.error());
  auto seq = max_message_seq(ctx.db.conn, *agent);
  if (!seq) return std::unexpected(seq.error());
  std::int64_t s = *seq;
  if (const Json* messages = json_member(args, "messages"); messages && messages->is_array()) {
    for (const auto& m : *messages) {
      const Json* own = json_member(m, "id");
      // A generated id goes only into the messageId column; the stored message text stays without
      // one. Sending the same message again therefore adds another row.
      std::string message_id = own && own->is_string() ? own->get<std::string>() : new_local_id();
      auto text = canonical_json_text(m);
      if (!text) return std::unexpected(text.error());
      ++s;
      auto n = execute_cached(ctx.db.conn,
                              "INSERT OR IGNORE INTO messages (agent, seq, messageId, doc) VALUES (?1, ?2, ?3, ?4)",
                              {*agent, s, std::string_view(message_id), std::string_view(*text)});
      if (!n) return std::unexpected(n.error());
      // An ignored insert gives its number back, so numbering has no gaps. For ids m1, m1 and a
      // new one on an empty agent, the tries are 1, 2 (ignored, back to 1) and 2.
      if (*n == 0) --s;
    }
  }
  // Runs even when no messages were sent, so a title or error can be recorded alone and an unknown
  // agent is still reported.
  if (auto r = touch_agent(ctx.db.conn, *agent, ctx.time, optional_string(args, "title"),
                           optional_string(args, "error"));
      !r)
    return r;
  ctx.result = nullptr;
  return {};
}

StoreResult<void> agents_update_order(MutationContext& ctx, const Json& args) {
  std::optional<Json> order;
  // A null order counts as none given, so it can't clear a stored order.
  if (const Json* o = json_member(args, "order"); o && !o->is_null()) order = *o;
  auto agent = string_arg(args, "agent");
  if (!agent) return std::unexpected(agent.error());
  if (auto r = set_agent_order(ctx.db.conn, *agent, order); !r) return r;
  ctx.result = nullptr;
  return {};
}

StoreResult<void> events_import(MutationContext& ctx, const Json& args) {
  const Json* replace = json_member(args, "replace");
  // Only the boolean true empties the table, and it must happen before the inserts or the imported
  // events would be deleted too.
  if (replace && replace->is_boolean() && replace->get<bool>()) {
    if (auto r = execute_cached(ctx.db.conn, "DELETE FROM events", {}); !r) return std::unexpected(r.error());
  }
  if (const Json* events = json_member(args, "events"); events && events->is_array()) {
    for (const auto& e : *events) {
      if (!e.is_object()) continue;
      Json copy = e;
      const Json* id = json_member(copy, "id");
      // A missing, non-string or empty id is replaced in the copy, since the arguments are const.
      if (!id || !id->is_string() || id->get_ref<const std::string&>().empty()) copy["id"] = new_local_id();
      if (auto r = insert_event(ctx.db.conn, copy); !r) return r;
    }
  }
  ctx.result = nullptr;
  return {};
}

}  // namespace zentrova::store
