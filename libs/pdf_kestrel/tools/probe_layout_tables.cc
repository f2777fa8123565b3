// pdfk probe tables --detector rectcols|colbased|struct: the table builders over the layout
// and the structure-tree detector, page by page, with their debug messages.
//
// rectcols: each rectangle hint region of the page, the fixture's "hints" ({left, bottom,
// right, top, rects: [{x, y, width, height}]}) or else those of the rectangle detector over
// the fixture's "rects", with the page's items within 15 of the region.
// colbased: the column-based table of the page's items.
// struct: the fixture's "struct_tables": a list of tables, each a list of rows, each a list
// of cells {"refs": [{"mcid", "page"}], "header"}.

#include <cstdint>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "pdf_kestrel/tables/detect_rects/detect.h"
#include "pdf_kestrel/tables/detect_struct.h"
#include "pdf_kestrel/tables/detected_table.h"
#include "pdf_kestrel/tables/layout_tables.h"
#include "probe.h"

namespace pdfk {
namespace {

using nlohmann::ordered_json;
using pdf_kestrel::TextItem;

// A missing, negative, fractional or text page gives 1. The value is compared as 64 bits before it
// is narrowed, so 4294967298 also gives 1 instead of wrapping round to 2.
std::uint32_t page_of(const nlohmann::json& j) {
  const auto it = j.find("page");
  if (it == j.end() || !it->is_number_unsigned() || it->get<std::uint64_t>() > 0xFFFFFFFFull) return 1;
  return static_cast<std::uint32_t>(it->get<std::uint64_t>());
}

// Entries that are not objects are dropped. Regions carry no page, so the same list serves each
// page the probe visits.
std::vector<pdf_kestrel::RectHintRegion> fixture_hints(const nlohmann::json& hints) {
  std::vector<pdf_kestrel::RectHintRegion> out;
  for (const auto& h : hints) {
    if (!h.is_object()) continue;
    pdf_kestrel::RectHintRegion region;
    region.left = fixture_number(h, "left", 0);
    region.bottom = fixture_number(h, "bottom", 0);
    region.right = fixture_number(h, "right", 0);
    region.top = fixture_number(h, "top", 0);
    // A region without a "rects" array is still kept, with no rectangles, and the column builder
    // is still called for it.
    if (const auto rects = h.find("rects"); rects != h.end() && rects->is_array())
      for (const auto& r : *rects)
        if (r.is_object())
          region.rects.push_back({fixture_number(r, "x", 0), fixture_number(r, "y", 0), fixture_number(r, "width", 0),
                                  fixture_number(r, "height", 0)});
    out.push_back(std::move(region));
  }
  return out;
}

// Builds tables, rows and cells in fixture order. An entry of the wrong JSON type is skipped and
// takes no place: in a row [5, {}], the object becomes cell 0.
std::vector<pdf_kestrel::StructTable> fixture_struct_tables(const nlohmann::json& fixture) {
  std::vector<pdf_kestrel::StructTable> out;
  const auto it = fixture.find("struct_tables");
  if (it == fixture.end() || !it->is_array()) return out;
  for (const auto& t : *it) {
    if (!t.is_array()) continue;
    pdf_kestrel::StructTable table;
    for (const auto& r : t) {
      if (!r.is_array()) continue;
      pdf_kestrel::StructRow row;
      for (const auto& c : r) {
        if (!c.is_object()) continue;
        pdf_kestrel::StructCell cell;
        if (const auto h = c.find("header"); h != c.end() && h->is_boolean()) cell.header = h->get<bool>();
        if (const auto refs = c.find("refs"); refs != c.end() && refs->is_array())
          for (const auto& ref : *refs) {
            if (!ref.is_object()) continue;
            const auto m = ref.find("mcid");
            // A reference needs an unsigned mcid to count; its page may be absent and is then 1.
            if (m == ref.end() || !m->is_number_unsigned()) continue;
            cell.refs.push_back({m->get<std::uint64_t>(), page_of(ref)});
          }
        // The cell is added even when it has no usable reference, so an empty cell keeps its
        // column and the cells after it do not shift left.
        row.cells.push_back(std::move(cell));
      }
      table.rows.push_back(std::move(row));
    }
    out.push_back(std::move(table));
  }
  return out;
}

}  // namespace

// Routes the builders' debug messages into a string, runs the chosen detector once per page and
// prints one JSON document at the end. A page is visited only if an item or a rectangle lies on
// it; one named only in "struct_tables" is not.
int run_layout_table_probe(const std::string& detector, const nlohmann::json& fixture, const std::vector<TextItem>& items) {
  std::ostringstream messages;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(messages);
  sink->set_pattern("%v");
  const char* targets[] = {pdf_kestrel::kTablesLog, pdf_kestrel::kDetectStructLog, pdf_kestrel::kDetectRectsLog};
  // The three loggers share one sink, so their messages stay in the order they were logged. Any
  // logger already under the name is dropped first, because registering a taken name throws.
  for (const char* target : targets) {
    spdlog::drop(target);
    auto log = std::make_shared<spdlog::logger>(target, sink);
    log->set_level(spdlog::level::debug);
    spdlog::register_logger(log);
  }
  const std::vector<pdf_kestrel::DrawnRect> drawn = fixture_rects(fixture);
  // Used as a sorted set: indexing creates the key, the value is never read, and pages come out in
  // ascending order without duplicates.
  std::map<std::uint32_t, bool> pages;
  for (const TextItem& t : items) pages[t.page];
  for (const auto& r : drawn) pages[r.page];
  const std::vector<pdf_kestrel::StructTable> struct_tables = fixture_struct_tables(fixture);
  const auto fixed_hints = fixture.find("hints");
  // An empty "hints" array counts as given: the rectangle detector is then not run and the page
  // shows no hints.
  const bool own_hints = fixed_hints != fixture.end() && fixed_hints->is_array();

  ordered_json out;
  out["stage"] = "tables";
  out["detector"] = detector;
  out["pages"] = ordered_json::array();
  // Splits the text logged so far into lines, then empties the stream so that the next page starts
  // with none of this page's messages.
  auto take_messages = [&] {
    for (const char* target : targets) spdlog::get(target)->flush();
    ordered_json lines = ordered_json::array();
    std::istringstream in(messages.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    messages.str("");
    return lines;
  };
  for (const auto& [page, unused] : pages) {
    ordered_json p;
    p["page"] = page;
    if (detector == "rectcols") {
      const std::vector<pdf_kestrel::RectHintRegion> hints =
          own_hints ? fixture_hints(*fixed_hints) : pdf_kestrel::detect_rect_tables(items, drawn, page).hints;
      // The rectangle detector may have logged while finding the hints; clearing here leaves only
      // the column builder's messages for the page.
      messages.str("");
      p["hints"] = ordered_json::array();
      for (const auto& h : hints) {
        std::vector<TextItem> near;
        // Maps a position in near to one in items. If near holds items 4 and 9, index 1 in the
        // table is printed as 9.
        std::vector<std::size_t> positions;
        for (std::size_t i = 0; i < items.size(); ++i) {
          const TextItem& t = items[i];
          // Only the item's x and y are tested, not its extent, and the limits are inclusive: a
          // region from 100 to 200 takes x from 85 to 215.
          if (t.page != page || t.x < h.left - 15 || t.x > h.right + 15 || t.y < h.bottom - 15 || t.y > h.top + 15)
            continue;
          near.push_back(t);
          positions.push_back(i);
        }
        const auto table = pdf_kestrel::table_from_rect_columns(near, h.rects);
        p["hints"].push_back({{"left", json_float(h.left)},
                              {"bottom", json_float(h.bottom)},
                              {"right", json_float(h.right)},
                              {"top", json_float(h.top)},
                              {"rects", h.rects.size()},
                              {"items", near.size()},
                              {"table", table ? detected_table_json(*table, &positions) : ordered_json(nullptr)}});
      }
    } else if (detector == "colbased") {
      // This builder gets the whole item list, so its indices need no mapping back.
      const auto table = pdf_kestrel::column_based_table(items, page);
      p["table"] = table ? detected_table_json(*table) : ordered_json(nullptr);
    } else {
      // Any detector name other than the two above ends up here.
      p["tables"] = ordered_json::array();
      for (const auto& t : pdf_kestrel::detect_struct_tables(items, struct_tables, page))
        p["tables"].push_back(detected_table_json(t));
    }
    p["messages"] = take_messages();
    out["pages"].push_back(std::move(p));
  }
  // The sink holds a reference to the local stream, so the loggers must leave the registry before
  // this function returns.
  for (const char* target : targets) spdlog::drop(target);
  // Invalid UTF-8 in messages or cell text is replaced; the default handler would throw and lose
  // the whole output.
  std::cout << out.dump(2, ' ', false, ordered_json::error_handler_t::replace) << "\n";
  return 0;
}

}  // namespace pdfk
