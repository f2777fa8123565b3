/*
 * Carries out page and chart mutations on JSON documents stored in SQLite rows. Inserts build a
 * whole document and add its row, most edits pass a callback to update_doc, and removals either
 * delete rows or stamp the document and hand a block to move_to_trash. The functions share the
 * MutationContext, which supplies the connection, time and database id and takes back the result.
 * Each one stops at the first failing step; no statement here begins or rolls back a transaction,
 * so undoing earlier writes rests with the caller. Chart writes also extend the database's list of
 * coloured attributes, after the chart itself is stored.
 */
#include "store/localdb/pages_charts.h"

#include <algorithm>

#include "store/localdb/ids.h"
#include "store/localdb/json.h"
#include "store/localdb/notes.h"
#include "store/localdb/page_upkeep.h"
#include "store/localdb/query.h"
#include "store/localdb/rows.h"
#include "store/localdb/trash.h"
#include "store/state/open.h"

namespace zentrova::store {
namespace {

// A member that is missing or null means "leave as it is".
const Json* given(const Json& args, std::string_view key) {
  const Json* m = json_member(args, key);
  return m && !m->is_null() ? m : nullptr;
}

// These are the characters with Unicode's White_Space property. Zero-width characters such as
// U+200B are not among them and count as text.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes one UTF-8 sequence at `at` (stored texts are valid UTF-8); returns
// its length.
std::size_t utf8_at(std::string_view s, std::size_t at, char32_t& c) {
  unsigned char b = static_cast<unsigned char>(s[at]);
  std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  // A sequence that would run past the end is read as a single byte, which keeps the loop below
  // inside the text. The caller must pass a position before the end.
  if (at + n > s.size()) n = 1;
  // The mask keeps the payload bits of the lead byte. For E3 80 80, n is 3 and the mask 0x0F
  // leaves 3; the two continuation bytes add six zero bits each, which gives U+3000.
  c = n == 1 ? b : (b & (0xFF >> (n + 1)));
  for (std::size_t i = 1; i < n; ++i) c = (c << 6) | (static_cast<unsigned char>(s[at + i]) & 0x3F);
  return n;
}

// Trims whole characters from both ends, never part of a sequence. Text made only of spaces leaves
// begin equal to end after the first loop, so the result is empty.
std::string trim_unicode(std::string_view s) {
  std::size_t begin = 0, end = s.size();
  while (begin < end) {
    char32_t c;
    std::size_t n = utf8_at(s, begin, c);
    if (!is_unicode_space(c)) break;
    begin += n;
  }
  // Walk back over continuation bytes to the start of the last character.
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    char32_t c;
    utf8_at(s, start, c);
    if (!is_unicode_space(c)) break;
    end = start;
  }
  return std::string(s.substr(begin, end - begin));
}

// After a chart write: the list attributes the chart colours join the
// database's coloured attributes.
StoreResult<void> colour_chart_attributes(MutationContext& ctx, const Json& config) {
  auto doc = read_doc(ctx.db.conn, "databases", ctx.database_id);
  if (!doc) return std::unexpected(doc.error());
  // The list starts empty when the database document, its settings or a proper colored array is
  // absent.
  Json current = Json::array();
  if (*doc) {
    const Json* settings = json_member(**doc, "settings");
    const Json* colored = settings ? json_member(*settings, "colored") : nullptr;
    if (colored && colored->is_array()) current = *colored;
  }
  std::vector<std::string> missing;
  for (auto& id : chart_colored_attributes(config)) {
    // Entries that are not strings never match an id, but they stay in the list.
    bool held = std::any_of(current.begin(), current.end(), [&](const Json& e) { return e.is_string() && e == id; });
    if (!held) missing.push_back(std::move(id));
  }
  // Returning here avoids a write that would only move the database's updated_at.
  if (missing.empty()) return {};
  return update_doc(ctx.db.conn, "databases", ctx.database_id, [&](Json& d) {
    if (!d.is_object()) return;
    if (!d.contains("settings") || !d["settings"].is_object()) d["settings"] = Json::object();
    // New ids go behind the existing ones: with a and b held and a chart that colours b and c, the
    // list becomes a, b, c.
    Json list = current;
    for (const auto& m : missing) list.push_back(m);
    d["settings"]["colored"] = std::move(list);
  });
}

}  // namespace

// Collects the dimensions that carry colour for the chart type, then keeps those of kind "list" in
// order of first appearance. A type not named in the chain below yields an empty result.
std::vector<std::string> chart_colored_attributes(const Json& config) {
  std::vector<std::string> out;
  if (!config.is_object()) return out;
  const Json* source_member = given(config, "source");
  const Json source = source_member ? *source_member : Json("patents");
  const Json* sources = json_member(config, "columnSources");
  // Mixed means that at least one column source differs from the chart's own source, which counts
  // as "patents" when absent or null. Only the sankey branch uses it.
  const bool mixed = sources && sources->is_array() &&
                     std::any_of(sources->begin(), sources->end(), [&](const Json& e) { return !json_equal(e, source); });
  const std::string type = json_string_or_empty(config, "type");
  // These point into config, or are null where a dimension is not given; the loop at the end skips
  // the nulls.
  std::vector<const Json*> dims;
  auto dim = [&](const char* key) { dims.push_back(given(config, key)); };
  auto stages = [&] {
    if (const Json* st = json_member(config, "stages"); st && st->is_array())
      for (const auto& e : *st) dims.push_back(&e);
  };
  // In a bar chart the subdivision takes over the colours, and x supplies them only when there is
  // none.
  if (type == "bar") dims.push_back(given(config, "subdivideBy") ? given(config, "subdivideBy") : given(config, "x"));
  else if (type == "line" || type == "area" || type == "radar") dim("subdivideBy");
  else if (type == "pie" || type == "ring" || type == "donut") dim("slice");
  else if (type == "graph") dim("groupBy");
  else if (type == "funnel") dim("x");
  else if ((type == "sankey" && !mixed) || type == "sunburst") {
    // A sankey with mixed sources does not get here and colours nothing, while a sunburst comes
    // here whatever its sources.
    dim("x");
    dim("subdivideBy");
    stages();
  }
  for (const Json* d : dims) {
    if (!d || json_string_or_empty(*d, "kind") != "list") continue;
    const Json* attribute = json_member(*d, "attribute");
    if (!attribute || !attribute->is_string()) continue;
    const std::string& id = attribute->get_ref<const std::string&>();
    // One attribute may serve several dimensions, for example x and a stage, but is listed once.
    if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  }
  return out;
}

Json default_page_settings(const std::optional<std::string>& object) {
  // These words stand when object is empty or is none of the three kinds below. An unlisted kind
  // is still recorded under "object" at the end.
  std::vector<const char*> words = {"title", "status", "claims"};
  if (object == "paper") words = {"title", "authors", "publication_date"};
  else if (object == "standard") words = {"title", "organization", "status"};
  else if (object == "product") words = {"websites"};
  Json columns = Json::array();
  for (const char* w : words) columns.push_back(Json{{"id", w}});
  Json settings = {{"columns", columns},        {"filters", Json::array()},       {"expanded", false},
                   {"search", ""},              {"mobileColumns", columns},       {"mobileFilters", Json::array()},
                   {"mobileExpanded", false},   {"mobileSearch", ""}};
  if (object) settings["object"] = *object;
  return settings;
}

// Gives unordered pages a position, then adds the new page behind the last one, with a snapshot
// for a note and a first chart if one is given. ctx.result receives the new id only after every
// write has succeeded.
StoreResult<void> pages_insert(MutationContext& ctx, const Json& args) {
  auto type = string_arg(args, "type");
  if (!type) return std::unexpected(type.error());
  if (*type == "app")
    return io_error("Apps run in the Zentrova cloud, so a conversation stored on this device can't create, read or "
                    "change one.");
  // The query has no deletedAt filter, so pages in the trash also take part in the ordering.
  auto all = query_docs(ctx.db.conn, "SELECT doc FROM pages", {});
  if (!all) return std::unexpected(all.error());
  std::vector<Json> pages;
  if (all->is_array()) pages.assign(all->begin(), all->end());
  std::stable_sort(pages.begin(), pages.end(), compare_by_order);
  // Pages without an order get one after their predecessor; these writes stay
  // out of the journal, so undoing the insert keeps them.
  if (auto r = execute_cached(ctx.db.conn, "UPDATE tracking SET enabled = 0", {}); !r) return std::unexpected(r.error());
  // prev is the position of the page last visited. If the walk meets 1024 and then two pages
  // without an order, those get 2048 and 3072, and the new page gets 4096. With no pages at all
  // the new one gets 1024.
  std::int64_t prev = 0;
  for (const auto& p : pages) {
    const Json* order = json_member(p, "order");
    if (order && order->is_number()) {
      prev = index_position(Json{{"index", *order}});
      continue;
    }
    prev += 1024;
    const Json* id = json_member(p, "_id");
    // A page without a string _id can't be written back, but its step of 1024 has already been
    // counted.
    if (!id || !id->is_string()) continue;
    if (auto r = update_doc(ctx.db.conn, "pages", id->get_ref<const std::string&>(),
                            [&](Json& d) {
                              if (d.is_object()) d["order"] = prev;
                            });
        !r)
      return r;
  }
  // The switch goes back to what ctx.recording says, not simply to on. This must happen before the
  // insert below, or the journal would miss the new page and undo could not take it out.
  if (auto r = execute_cached(ctx.db.conn, "UPDATE tracking SET enabled = ?1",
                              {static_cast<std::int64_t>(ctx.recording ? 1 : 0)});
      !r)
    return std::unexpected(r.error());

  std::string id = new_local_id();
  std::optional<std::string> object;
  if (const Json* o = json_member(args, "object"); o && o->is_string()) object = o->get<std::string>();
  auto name = string_arg(args, "name");
  if (!name) return std::unexpected(name.error());
  const Json* settings = json_member(args, "settings");
  Json doc = Json::object();
  doc["_id"] = id;
  doc["_creationTime"] = ctx.time;
  doc["database"] = ctx.database_id;
  doc["org"] = ctx.org;
  doc["name"] = std::string(*name);
  doc["type"] = std::string(*type);
  // Defaults apply only when the member is absent; settings that are given are stored as they are.
  doc["settings"] = settings ? *settings : default_page_settings(object);
  doc["order"] = prev + 1024;
  doc["updated_at"] = ctx.time;
  auto text = canonical_json_text(doc);
  if (!text) return std::unexpected(text.error());
  if (auto r = execute_cached(ctx.db.conn, "INSERT INTO pages (id, doc) VALUES (?1, ?2)",
                              {std::string_view(id), std::string_view(*text)});
      !r)
    return std::unexpected(r.error());
  // The snapshot is keyed by the page id, the same key by which pages_remove deletes it. A note
  // starts at version 1 with the empty document.
  if (*type == "note") {
    if (auto r = execute_cached(ctx.db.conn, "INSERT INTO snapshots (key, version, content) VALUES (?1, 1, ?2)",
                                {std::string_view(id), kEmptyNoteDocument});
        !r)
      return std::unexpected(r.error());
  }
  // The page row has to exist by now, because charts refer to it through a foreign key. As the
  // page's first chart it takes order 1024.
  if (const Json* chart = given(args, "chart")) {
    std::string chart_id = new_local_id();
    Json c = {{"_id", chart_id}, {"_creationTime", ctx.time}, {"page", id},        {"database", ctx.database_id},
              {"org", ctx.org},  {"config", *chart},          {"order", 1024},     {"updated_at", ctx.time}};
    auto ctext = canonical_json_text(c);
    if (!ctext) return std::unexpected(ctext.error());
    if (auto r = execute_cached(ctx.db.conn, "INSERT INTO charts (id, page, doc) VALUES (?1, ?2, ?3)",
                                {std::string_view(chart_id), std::string_view(id), std::string_view(*ctext)});
        !r)
      return std::unexpected(r.error());
    if (auto r = colour_chart_attributes(ctx, *chart); !r) return r;
  }
  ctx.result = id;
  return {};
}

StoreResult<void> charts_insert(MutationContext& ctx, const Json& args) {
  std::string id = new_local_id();
  auto page = string_arg(args, "page");
  if (!page) return std::unexpected(page.error());
  // Charts in the trash count towards the maximum too, so a new chart lands behind them as well. A
  // highest order of 3072 gives 4096, and a page without charts gives 1024.
  auto base = query_int(ctx.db.conn, "SELECT COALESCE(MAX(doc ->> '$.order'), 0) FROM charts WHERE page = ?1", {*page});
  if (!base) return std::unexpected(base.error());
  const Json* config = json_member(args, "config");
  const Json* width = json_member(args, "width");
  const Json* height = json_member(args, "height");
  Json doc = Json::object();
  doc["_id"] = id;
  doc["_creationTime"] = ctx.time;
  doc["page"] = std::string(*page);
  doc["database"] = ctx.database_id;
  doc["org"] = ctx.org;
  doc["config"] = config ? *config : Json::object();
  // Width and height are always written, as null when not given.
  doc["width"] = width ? *width : Json(nullptr);
  doc["height"] = height ? *height : Json(nullptr);
  doc["order"] = base->value_or(0) + 1024;
  doc["updated_at"] = ctx.time;
  auto text = canonical_json_text(doc);
  if (!text) return std::unexpected(text.error());
  if (auto r = execute_cached(ctx.db.conn, "INSERT INTO charts (id, page, doc) VALUES (?1, ?2, ?3)",
                              {std::string_view(id), *page, std::string_view(*text)});
      !r)
    return std::unexpected(r.error());
  if (auto r = colour_chart_attributes(ctx, doc["config"]); !r) return r;
  ctx.result = id;
  return {};
}

// Replaces the configuration as a whole, without merging; a missing one becomes an empty object.
// Colours are only ever added here, so an attribute coloured by the former configuration stays in
// the database's list.
StoreResult<void> charts_update(MutationContext& ctx, const Json& args) {
  const Json* given_config = json_member(args, "config");
  const Json config = given_config ? *given_config : Json::object();
  auto chart = string_arg(args, "chart");
  if (!chart) return std::unexpected(chart.error());
  if (auto r = update_doc(ctx.db.conn, "charts", *chart, [&](Json& d) {
        if (d.is_object()) d["config"] = config;
      });
      !r)
    return r;
  ctx.result = nullptr;
  return colour_chart_attributes(ctx, config);
}

StoreResult<void> update_doc(Connection& conn, std::string_view table, std::string_view id,
                             const std::function<void(Json&)>& change) {
  auto doc = read_doc(conn, table, id);
  if (!doc) return std::unexpected(doc.error());
  // Only a missing row is an error. A document in the trash is found and changed like a live one.
  if (!*doc) return io_error("doc not found: " + std::string(table) + "/" + std::string(id));
  Json& d = **doc;
  change(d);
  // The stamp follows the callback and so overrides any updated_at set there. It moves even when
  // the callback changed nothing.
  if (d.is_object()) d["updated_at"] = now_millis();
  return write_doc(conn, table, id, d);
}

StoreResult<void> pages_move(MutationContext& ctx, const Json& args) {
  const Json* order = given(args, "order");
  const Json* group = json_member(args, "group");
  // A group that is null, not a string or blank after trimming ends up empty here and removes the
  // page from its group, while an absent one leaves the group alone. "  Drafts " is stored as
  // "Drafts".
  std::string trimmed = group && group->is_string() ? trim_unicode(group->get_ref<const std::string&>()) : "";
  auto page = string_arg(args, "page");
  if (!page) return std::unexpected(page.error());
  ctx.result = nullptr;
  return update_doc(ctx.db.conn, "pages", *page, [&](Json& d) {
    if (!d.is_object()) return;
    if (order) d["order"] = *order;
    if (group && !trimmed.empty()) d["group"] = trimmed;
    else if (group) d.erase("group");
  });
}

StoreResult<void> pages_update(MutationContext& ctx, const Json& args) {
  auto page = string_arg(args, "page");
  if (!page) return std::unexpected(page.error());
  const Json* given_settings = json_member(args, "settings");
  std::optional<Json> settings;
  if (given_settings) settings = *given_settings;
  if (settings && settings->is_object()) {
    // The stored type decides whether the settings need stripping, since the arguments don't carry
    // it. A missing page passes through, and update_doc below reports it.
    auto doc = read_doc(ctx.db.conn, "pages", *page);
    if (!doc) return std::unexpected(doc.error());
    if (*doc && json_string_or_empty(**doc, "type") == "table") {
      // A saved table page never keeps an entry of an attribute in the trash.
      IdSet trashed;
      auto r = for_each_row(ctx.db.conn, "SELECT id FROM attributes WHERE doc ->> '$.deletedAt' IS NOT NULL", {},
                            [&](Statement& s) { trashed.insert(s.text(0)); });
      if (!r) return std::unexpected(r.error());
      // Only the settings are kept. The fragments are dropped, so entries taken out here are not
      // recorded for a later restore.
      settings = strip_settings_entries(*settings, *page, trashed).first;
    }
  }
  ctx.result = nullptr;
  // The settings replace the stored ones as a whole. Without any, only updated_at moves.
  return update_doc(ctx.db.conn, "pages", *page, [&](Json& d) {
    if (settings && d.is_object()) d["settings"] = *settings;
  });
}

StoreResult<void> pages_remove(MutationContext& ctx, const Json& args) {
  auto page_arg = string_arg(args, "page");
  if (!page_arg) return std::unexpected(page_arg.error());
  const std::string page(*page_arg);
  ctx.result = nullptr;
  // Only a boolean true deletes for good; any other value sends the page to the trash. The
  // permanent path does not look at deletedAt, so it also works on a page already in the trash.
  const Json* permanent = json_member(args, "permanent");
  if (permanent && permanent->is_boolean() && permanent->get<bool>()) {
    // The page's charts go with it through the foreign key.
    for (const char* sql : {"DELETE FROM snapshots WHERE key = ?1", "DELETE FROM deltas WHERE key = ?1",
                            "DELETE FROM pages WHERE id = ?1"}) {
      if (auto r = execute_cached(ctx.db.conn, sql, {std::string_view(page)}); !r) return std::unexpected(r.error());
    }
    return {};
  }
  auto stamp = trash_stamp(ctx.db.conn, "page", std::nullopt, ctx.step, ctx.time);
  if (!stamp) return std::unexpected(stamp.error());
  auto doc = read_doc(ctx.db.conn, "pages", page);
  if (!doc) return std::unexpected(doc.error());
  // Removing a page that is missing or already in the trash succeeds without a change. Clearing
  // activity_wanted tells the caller that nothing happened, and the first stamp is kept.
  if (!*doc || json_member(**doc, "deletedAt")) {
    ctx.activity_wanted = false;
    return {};
  }
  auto stamped = stamp_doc_deleted(ctx.db.conn, "pages", page, *stamp);
  if (!stamped) return std::unexpected(stamped.error());
  if (!*stamped) {
    ctx.activity_wanted = false;
    return {};
  }
  Json block = {{"kind", "page"}, {"pages", {page}}};
  // The trash entry gets the same stamp as the document. The name comes from the copy read before
  // stamping.
  auto op = move_to_trash(ctx.db.conn, block, {json_string_or_empty(**doc, "name")}, *stamp, ctx.step, ctx.agent);
  if (!op) return std::unexpected(op.error());
  return {};
}

StoreResult<void> pages_customize(MutationContext& ctx, const Json& args) {
  const Json* icon = given(args, "icon");
  auto page = string_arg(args, "page");
  if (!page) return std::unexpected(page.error());
  ctx.result = nullptr;
  // An absent or null icon keeps the present one, so an icon can't be cleared this way.
  return update_doc(ctx.db.conn, "pages", *page, [&](Json& d) {
    if (icon && d.is_object()) d["icon"] = *icon;
  });
}

StoreResult<void> charts_resize(MutationContext& ctx, const Json& args) {
  const Json* width = given(args, "width");
  const Json* height = given(args, "height");
  auto chart = string_arg(args, "chart");
  if (!chart) return std::unexpected(chart.error());
  ctx.result = nullptr;
  // Each side changes on its own. Null means unchanged here, whereas charts_insert stores it as
  // the value.
  return update_doc(ctx.db.conn, "charts", *chart, [&](Json& d) {
    if (!d.is_object()) return;
    if (width) d["width"] = *width;
    if (height) d["height"] = *height;
  });
}

StoreResult<void> charts_move(MutationContext& ctx, const Json& args) {
  const Json* order = given(args, "order");
  auto chart = string_arg(args, "chart");
  if (!chart) return std::unexpected(chart.error());
  ctx.result = nullptr;
  return update_doc(ctx.db.conn, "charts", *chart, [&](Json& d) {
    // The order is stored as given, and the other charts of the page are not renumbered.
    if (order && d.is_object()) d["order"] = *order;
  });
}

StoreResult<void> charts_remove(MutationContext& ctx, const Json& args) {
  auto chart_arg = string_arg(args, "chart");
  if (!chart_arg) return std::unexpected(chart_arg.error());
  const std::string chart(*chart_arg);
  ctx.result = nullptr;
  auto doc = read_doc(ctx.db.conn, "charts", chart);
  if (!doc) return std::unexpected(doc.error());
  // This comes before the checks on the page and the chart count, so removing the same chart twice
  // succeeds quietly instead of failing on one of them.
  if (!*doc || json_member(**doc, "deletedAt")) {
    ctx.activity_wanted = false;
    return {};
  }
  const std::string page = json_string_or_empty(**doc, "page");
  auto page_doc = read_doc(ctx.db.conn, "pages", page);
  if (!page_doc) return std::unexpected(page_doc.error());
  // A chart whose page is gone or in the trash is reported as if it did not exist itself.
  if (!*page_doc || json_member(**page_doc, "deletedAt")) return io_error("Chart " + chart + " does not exist.");
  auto live = query_int(ctx.db.conn, "SELECT COUNT(*) FROM charts WHERE page = ?1 AND doc ->> '$.deletedAt' IS NULL",
                        {std::string_view(page)});
  if (!live) return std::unexpected(live.error());
  // The count includes this chart, which is known to be live, so 1 means it is the last. With two
  // live charts and one in the trash the count is 2, and the removal leaves one.
  if (live->value_or(0) < 2) return io_error("A dashboard must have at least one chart.");
  auto stamp = trash_stamp(ctx.db.conn, "chart", page, ctx.step, ctx.time);
  if (!stamp) return std::unexpected(stamp.error());
  if (auto s = stamp_doc_deleted(ctx.db.conn, "charts", chart, *stamp); !s) return std::unexpected(s.error());
  // This name labels the trash entry unless the configuration has a title that is a non-empty
  // string.
  std::string name = "Untitled chart";
  if (const Json* config = json_member(**doc, "config")) {
    const Json* title = json_member(*config, "title");
    if (title && title->is_string() && !title->get_ref<const std::string&>().empty()) name = title->get<std::string>();
  }
  // The block names the page next to the chart, because a chart belongs to its dashboard.
  Json block = {{"kind", "chart"}, {"page", page}, {"charts", {chart}}};
  auto op = move_to_trash(ctx.db.conn, block, {name}, *stamp, ctx.step, ctx.agent);
  if (!op) return std::unexpected(op.error());
  return {};
}

}  // namespace zentrova::store
