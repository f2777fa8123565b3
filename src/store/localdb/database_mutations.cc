/*
 * Merges an icon and a list of coloured entries into the settings of the database document, and
 * queues a matching timestamp update of the registry for after the commit.
 */
#include "store/localdb/database_mutations.h"

#include <algorithm>

#include "store/localdb/json.h"
#include "store/localdb/rows.h"
#include "store/state/open.h"

namespace zentrova::store {

StoreResult<void> databases_customize(MutationContext& ctx, const Json& args) {
  const Json* icon = json_member(args, "icon");
  // A null icon counts as absent, so it leaves a stored icon in place.
  if (icon && icon->is_null()) icon = nullptr;
  const Json* colored_arg = json_member(args, "colored");
  const Json colored = colored_arg && colored_arg->is_array() ? *colored_arg : Json::array();

  auto doc = read_doc(ctx.db.conn, "databases", ctx.database_id);
  if (!doc) return std::unexpected(doc.error());
  if (!*doc) return io_error("doc not found: databases/" + ctx.database_id);
  Json& d = **doc;
  if (d.is_object()) {
    if (icon || !colored.empty()) {
      if (!d.contains("settings") || !d["settings"].is_object()) d["settings"] = Json::object();
      Json& settings = d["settings"];
      if (icon) settings["icon"] = *icon;
      if (!colored.empty()) {
        Json list = settings.contains("colored") && settings["colored"].is_array() ? settings["colored"] : Json::array();
        for (const auto& v : colored) {
          // Keeps order and skips duplicates: ["a","b"] with ["b","c"] becomes ["a","b","c"].
          bool present = std::any_of(list.begin(), list.end(), [&](const Json& e) { return json_equal(e, v); });
          if (!present) list.push_back(v);
        }
        settings["colored"] = std::move(list);
      }
    }
    // Stamped even when neither argument changes anything.
    d["updated_at"] = now_millis();
  }
  if (auto r = write_doc(ctx.db.conn, "databases", ctx.database_id, d); !r) return r;
  // Runs after this function has returned, so the id is copied; the registry is held by reference
  // and must outlive the callback.
  ctx.after_commit.push_back([&reg = ctx.registry, id = ctx.database_id]() -> StoreResult<void> {
    auto r = execute_cached(reg, "UPDATE databases SET updated_at = ?2 WHERE id = ?1",
                            {std::string_view(id), now_millis()});
    if (!r) return std::unexpected(r.error());
    return {};
  });
  return {};
}

}  // namespace zentrova::store
