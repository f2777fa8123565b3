#include "store/localdb/pages_charts.h"

#include "store/localdb/json.h"
#include "store/localdb/page_upkeep.h"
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

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes one UTF-8 sequence at `at` (stored texts are valid UTF-8); returns
// its length.
std::size_t utf8_at(std::string_view s, std::size_t at, char32_t& c) {
  unsigned char b = static_cast<unsigned char>(s[at]);
  std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  if (at + n > s.size()) n = 1;
  c = n == 1 ? b : (b & (0xFF >> (n + 1)));
  for (std::size_t i = 1; i < n; ++i) c = (c << 6) | (static_cast<unsigned char>(s[at + i]) & 0x3F);
  return n;
}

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

}  // namespace

StoreResult<void> update_doc(Connection& conn, std::string_view table, std::string_view id,
                             const std::function<void(Json&)>& change) {
  auto doc = read_doc(conn, table, id);
  if (!doc) return std::unexpected(doc.error());
  if (!*doc) return io_error("doc not found: " + std::string(table) + "/" + std::string(id));
  Json& d = **doc;
  change(d);
  if (d.is_object()) d["updated_at"] = now_millis();
  return write_doc(conn, table, id, d);
}

StoreResult<void> pages_move(MutationContext& ctx, const Json& args) {
  const Json* order = given(args, "order");
  const Json* group = json_member(args, "group");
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
    auto doc = read_doc(ctx.db.conn, "pages", *page);
    if (!doc) return std::unexpected(doc.error());
    if (*doc && json_string_or_empty(**doc, "type") == "table") {
      // A saved table page never keeps an entry of an attribute in the trash.
      IdSet trashed;
      auto r = for_each_row(ctx.db.conn, "SELECT id FROM attributes WHERE doc ->> '$.deletedAt' IS NOT NULL", {},
                            [&](Statement& s) { trashed.insert(s.text(0)); });
      if (!r) return std::unexpected(r.error());
      settings = strip_settings_entries(*settings, *page, trashed).first;
    }
  }
  ctx.result = nullptr;
  return update_doc(ctx.db.conn, "pages", *page, [&](Json& d) {
    if (settings && d.is_object()) d["settings"] = *settings;
  });
}

StoreResult<void> pages_remove(MutationContext& ctx, const Json& args) {
  auto page_arg = string_arg(args, "page");
  if (!page_arg) return std::unexpected(page_arg.error());
  const std::string page(*page_arg);
  ctx.result = nullptr;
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
  auto op = move_to_trash(ctx.db.conn, block, {json_string_or_empty(**doc, "name")}, *stamp, ctx.step, ctx.agent);
  if (!op) return std::unexpected(op.error());
  return {};
}

StoreResult<void> pages_customize(MutationContext& ctx, const Json& args) {
  const Json* icon = given(args, "icon");
  auto page = string_arg(args, "page");
  if (!page) return std::unexpected(page.error());
  ctx.result = nullptr;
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
  if (!*doc || json_member(**doc, "deletedAt")) {
    ctx.activity_wanted = false;
    return {};
  }
  const std::string page = json_string_or_empty(**doc, "page");
  auto page_doc = read_doc(ctx.db.conn, "pages", page);
  if (!page_doc) return std::unexpected(page_doc.error());
  if (!*page_doc || json_member(**page_doc, "deletedAt")) return io_error("Chart " + chart + " does not exist.");
  auto live = query_int(ctx.db.conn, "SELECT COUNT(*) FROM charts WHERE page = ?1 AND doc ->> '$.deletedAt' IS NULL",
                        {std::string_view(page)});
  if (!live) return std::unexpected(live.error());
  if (live->value_or(0) < 2) return io_error("A dashboard must have at least one chart.");
  auto stamp = trash_stamp(ctx.db.conn, "chart", page, ctx.step, ctx.time);
  if (!stamp) return std::unexpected(stamp.error());
  if (auto s = stamp_doc_deleted(ctx.db.conn, "charts", chart, *stamp); !s) return std::unexpected(s.error());
  std::string name = "Untitled chart";
  if (const Json* config = json_member(**doc, "config")) {
    const Json* title = json_member(*config, "title");
    if (title && title->is_string() && !title->get_ref<const std::string&>().empty()) name = title->get<std::string>();
  }
  Json block = {{"kind", "chart"}, {"page", page}, {"charts", {chart}}};
  auto op = move_to_trash(ctx.db.conn, block, {name}, *stamp, ctx.step, ctx.agent);
  if (!op) return std::unexpected(op.error());
  return {};
}

}  // namespace zentrova::store
