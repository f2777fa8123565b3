// pdfk probe clusters|tables|hints: the rectangle clustering, the rectangle-table methods and
// the whole detector, and the chart regions, over the fixture's "rects" ({x, y, width,
// height, page}), page by page.

#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "pdf_kestrel/lists/selections.h"
#include "pdf_kestrel/tables/detect_rects/chart.h"
#include "pdf_kestrel/tables/detect_rects/clusters.h"
#include "pdf_kestrel/tables/detect_rects/detect.h"
#include "pdf_kestrel/tables/detect_rects/methods.h"
#include "probe.h"

namespace pdfk {

namespace {

using nlohmann::ordered_json;
using pdf_kestrel::RectBox;

std::vector<pdf_kestrel::DrawnRect> fixture_rects(const nlohmann::json& fixture) {
  std::vector<pdf_kestrel::DrawnRect> out;
  const auto it = fixture.find("rects");
  if (it == fixture.end() || !it->is_array()) return out;
  for (const auto& j : *it) {
    if (!j.is_object()) continue;
    std::uint32_t page = 1;
    if (const auto p = j.find("page"); p != j.end() && p->is_number_unsigned() && p->get<std::uint64_t>() <= 0xFFFFFFFFull)
      page = static_cast<std::uint32_t>(p->get<std::uint64_t>());
    out.push_back({fixture_number(j, "x", 0), fixture_number(j, "y", 0), fixture_number(j, "width", 0),
                   fixture_number(j, "height", 0), page});
  }
  return out;
}

ordered_json floats_json(const std::vector<float>& values) {
  ordered_json out = ordered_json::array();
  for (float v : values) out.push_back(json_float(v));
  return out;
}

ordered_json table_json(const std::optional<pdf_kestrel::DetectedTable>& table) {
  if (!table) return nullptr;
  ordered_json t;
  t["column_xs"] = floats_json(table->column_xs);
  t["row_ys"] = floats_json(table->row_ys);
  t["cells"] = table->cells;
  t["item_indices"] = table->item_indices;
  t["contents"] = table->is_contents_list;
  return t;
}

}  // namespace

int run_rect_probe(const std::string& stage, const std::string& detector, const nlohmann::json& fixture,
                   const std::vector<pdf_kestrel::TextItem>& items) {
  const std::vector<pdf_kestrel::DrawnRect> drawn = fixture_rects(fixture);
  std::map<std::uint32_t, bool> pages;
  for (const auto& r : drawn) pages[r.page];

  // The methods' messages are part of what this probe shows.
  std::ostringstream messages;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(messages);
  sink->set_pattern("%v");
  auto log = std::make_shared<spdlog::logger>(pdf_kestrel::kDetectRectsLog, sink);
  log->set_level(spdlog::level::debug);
  spdlog::drop(pdf_kestrel::kDetectRectsLog);
  spdlog::register_logger(log);

  ordered_json out;
  out["stage"] = stage;
  if (stage == "tables") out["detector"] = detector;
  out["pages"] = ordered_json::array();
  for (const auto& [page, unused] : pages) {
    const std::vector<RectBox> rects = pdf_kestrel::lists::collect_page_rects_normalised(drawn, page);
    ordered_json p;
    p["page"] = page;
    p["rects"] = rects.size();
    if (stage == "clusters") {
      p["clusters"] = pdf_kestrel::group_rects(rects, 6, 3.0f);
    } else if (stage == "hints") {
      p["chart_regions"] = ordered_json::array();
      for (const auto& box : pdf_kestrel::rect_table_hints(items, drawn, page))
        p["chart_regions"].push_back(floats_json({box.begin(), box.end()}));
    } else if (detector == "rects") {
      messages.str("");
      const pdf_kestrel::RectDetection found = pdf_kestrel::detect_rect_tables(items, drawn, page);
      log->flush();
      p["messages"] = ordered_json::array();
      std::istringstream lines(messages.str());
      for (std::string line; std::getline(lines, line);) p["messages"].push_back(line);
      p["tables"] = ordered_json::array();
      for (const auto& t : found.tables) p["tables"].push_back(table_json(t));
      p["hints"] = ordered_json::array();
      for (const auto& h : found.hints)
        p["hints"].push_back({{"left", json_float(h.left)}, {"bottom", json_float(h.bottom)}, {"right", json_float(h.right)},
                              {"top", json_float(h.top)}, {"rects", h.rects.size()}});
    } else {
      messages.str("");
      std::optional<pdf_kestrel::DetectedTable> table;
      if (detector == "grid") {
        const std::unique_ptr<bool[]> background(new bool[rects.size() + 1]());
        auto outcome = pdf_kestrel::grid_table_from_rects(items, rects, page, {background.get(), rects.size()}, false);
        using Kind = pdf_kestrel::GridOutcome::Kind;
        p["outcome"] = outcome.kind == Kind::Table ? "table" : outcome.kind == Kind::TooFewRows ? "too_few_rows" : "rejected";
        table = std::move(outcome.table);
      } else if (detector == "stripe") {
        table = pdf_kestrel::row_stripe_table(items, rects, page);
      } else {
        table = pdf_kestrel::cell_rect_table(items, rects, page);
      }
      log->flush();
      p["messages"] = ordered_json::array();
      std::istringstream lines(messages.str());
      for (std::string line; std::getline(lines, line);) p["messages"].push_back(line);
      p["table"] = table_json(table);
    }
    out["pages"].push_back(p);
  }
  spdlog::drop(pdf_kestrel::kDetectRectsLog);
  std::cout << out.dump(2, ' ', false, ordered_json::error_handler_t::replace) << "\n";
  return 0;
}

}  // namespace pdfk
