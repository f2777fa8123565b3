// pdfk probe clusters|tables|hints: the rectangle clustering, the rectangle-table methods and
// the whole detector, and the chart regions, over the fixture's "rects" ({x, y, width,
// height, page}), page by page; hints also shows the dense ruled grids of its "lines".

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "pdf_kestrel/lists/selections.h"
#include "pdf_kestrel/tables/detect_lines.h"
#include "pdf_kestrel/tables/detect_rects/chart.h"
#include "pdf_kestrel/tables/detect_rects/clusters.h"
#include "pdf_kestrel/tables/detect_rects/detect.h"
#include "pdf_kestrel/tables/detect_rects/methods.h"
#include "probe.h"

namespace pdfk {

namespace {

using nlohmann::ordered_json;
using pdf_kestrel::RectBox;

// A method that finds no table shows as null, which keeps the key in the output. Item indices are
// printed unmapped, as these methods get the full item list.
ordered_json table_json(const std::optional<pdf_kestrel::DetectedTable>& table) {
  return table ? detected_table_json(*table) : ordered_json(nullptr);
}

// One page of the detector drawn: its rects in grey, each cluster's bounds in orange, each
// table's column and row lines in blue and the hint regions dashed in green.
struct PageDrawing {
  std::vector<RectBox> rects;
  // Each cluster is a list of indices into rects above, so both must come from the same page's
  // list.
  std::vector<std::vector<std::size_t>> clusters;
  pdf_kestrel::RectDetection found;
};

// Stacks the pages from top to bottom in one image, all at the same size. Returns false when the
// file cannot be opened or the stream has failed by the last write.
bool write_rect_svg(const std::string& path, const std::vector<PageDrawing>& pages) {
  // These are the smallest page sizes; the loop below enlarges them to hold the farthest right and
  // top edges found on any page.
  float width = 612, height = 792;
  for (const PageDrawing& p : pages)
    for (const RectBox& r : p.rects) {
      // An infinite or NaN edge is left out here, as it would spoil the size of the whole image.
      if (std::isfinite(r.x + r.width)) width = std::max(width, r.x + r.width);
      if (std::isfinite(r.y + r.height)) height = std::max(height, r.y + r.height);
    }
  // Caps the image when a finite edge lies extremely far out; shapes past the cap fall outside the
  // view.
  width = std::min(width, 1e6f);
  height = std::min(height, 1e6f);
  std::ofstream svg(path);
  if (!svg) return false;
  svg << "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 " << width << " "
      << height * static_cast<float>(std::max<std::size_t>(1, pages.size())) << "'>\n";
  // Offset of the current page's top edge in the image, read by both lambdas through their
  // reference capture.
  float base = 0;
  // Page y grows upwards and SVG y downwards, so the top edge gives the SVG y. On the second page
  // with height 792, a box from 100 to 150 gets y = 792 + 792 - 150 = 1434 and height 50.
  // Non-finite boxes are skipped because they would print as invalid numbers, and reversed edges
  // give size 0.
  auto box = [&](float l, float b, float r, float t, const char* style) {
    if (!std::isfinite(l) || !std::isfinite(b) || !std::isfinite(r) || !std::isfinite(t)) return;
    svg << "<rect x='" << l << "' y='" << base + height - t << "' width='" << std::max(0.0f, r - l) << "' height='"
        << std::max(0.0f, t - b) << "' fill='none' " << style << "/>\n";
  };
  auto line = [&](float x1, float y1, float x2, float y2) {
    if (!std::isfinite(x1) || !std::isfinite(y1) || !std::isfinite(x2) || !std::isfinite(y2)) return;
    svg << "<line x1='" << x1 << "' y1='" << base + height - y1 << "' x2='" << x2 << "' y2='" << base + height - y2
        << "' stroke='blue' stroke-width='0.6'/>\n";
  };
  for (const PageDrawing& p : pages) {
    svg << "<rect x='0' y='" << base << "' width='" << width << "' height='" << height
        << "' fill='white' stroke='black'/>\n";
    for (const RectBox& r : p.rects) box(r.x, r.y, r.x + r.width, r.y + r.height, "stroke='#999' stroke-width='0.4'");
    for (const auto& members : p.clusters) {
      // The bounds start inside out, so a cluster without members stays infinite and box skips it.
      // fmin and fmax ignore a NaN operand, so one bad rectangle does not wipe out the bounds of
      // the others.
      float l = INFINITY, b = INFINITY, r = -INFINITY, t = -INFINITY;
      for (std::size_t m : members) {
        const RectBox& x = p.rects[m];
        l = std::fmin(l, x.x), b = std::fmin(b, x.y), r = std::fmax(r, x.x + x.width), t = std::fmax(t, x.y + x.height);
      }
      // The margin of 2 keeps the orange outline from covering the edges of the outermost
      // rectangles.
      box(l - 2, b - 2, r + 2, t + 2, "stroke='orange' stroke-width='1'");
    }
    for (const pdf_kestrel::DetectedTable& t : p.found.tables) {
      // With either list empty there is no smallest or largest element to dereference below.
      if (t.column_xs.empty() || t.row_ys.empty()) continue;
      // The extremes are searched for, so the lines span the full table whichever way the
      // coordinates are sorted.
      const auto [x0, x1] = std::minmax_element(t.column_xs.begin(), t.column_xs.end());
      const auto [y0, y1] = std::minmax_element(t.row_ys.begin(), t.row_ys.end());
      for (float x : t.column_xs) line(x, *y0, x, *y1);
      for (float y : t.row_ys) line(*x0, y, *x1, y);
    }
    for (const auto& h : p.found.hints)
      box(h.left, h.bottom, h.right, h.top, "stroke='green' stroke-width='1' stroke-dasharray='4 2'");
    base += height;
  }
  svg << "</svg>\n";
  return static_cast<bool>(svg);
}

}  // namespace

ordered_json floats_json(const std::vector<float>& values) {
  ordered_json out = ordered_json::array();
  for (float v : values) out.push_back(json_float(v));
  return out;
}

// With positions given, each index is looked up there and the caller's own index is printed;
// without it, the index is printed as it stands. The lookup is unchecked, so positions must have
// an entry for each index the table holds.
ordered_json detected_table_json(const pdf_kestrel::DetectedTable& table, const std::vector<std::size_t>* positions) {
  ordered_json t;
  t["column_xs"] = floats_json(table.column_xs);
  t["row_ys"] = floats_json(table.row_ys);
  t["cells"] = table.cells;
  t["item_indices"] = ordered_json::array();
  for (std::size_t i : table.item_indices) t["item_indices"].push_back(positions ? (*positions)[i] : i);
  t["contents"] = table.is_contents_list;
  return t;
}

// Keeps fixture order and skips entries that are not objects. A missing or unusable page becomes
// 1; the range is checked before the cast so that a large number cannot wrap to another page.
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

// Collects the pages, captures the rectangle logger, then runs one stage per page into a single
// JSON document. Returns 1 only when the drawing cannot be written. Items do not add pages, so a
// page with text but no rectangles is left out.
int run_rect_probe(const std::string& stage, const std::string& detector, const nlohmann::json& fixture,
                   const std::vector<pdf_kestrel::TextItem>& items, const std::string& svg_path) {
  const std::vector<pdf_kestrel::DrawnRect> drawn = fixture_rects(fixture);
  const std::vector<pdf_kestrel::DrawnLine> lines = fixture_lines(fixture);
  std::map<std::uint32_t, bool> pages;
  for (const auto& r : drawn) pages[r.page];
  // Only the hints stage looks at ruled lines, so only there does a page with nothing but lines
  // count.
  if (stage == "hints")
    for (const auto& l : lines) pages[l.page];

  // The methods' messages are part of what this probe shows.
  std::ostringstream messages;
  // The sink keeps a reference to messages, which is why the logger is dropped again before the
  // function returns.
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(messages);
  sink->set_pattern("%v");
  auto log = std::make_shared<spdlog::logger>(pdf_kestrel::kDetectRectsLog, sink);
  log->set_level(spdlog::level::debug);
  // Registering a name that is already taken throws, so the old logger has to go first.
  spdlog::drop(pdf_kestrel::kDetectRectsLog);
  spdlog::register_logger(log);

  ordered_json out;
  out["stage"] = stage;
  if (stage == "tables") out["detector"] = detector;
  out["pages"] = ordered_json::array();
  std::vector<PageDrawing> drawings;
  for (const auto& [page, unused] : pages) {
    // Clustering and the single methods work on this list, so the cluster indices printed are
    // positions in it and not in the fixture's "rects". The whole detector and the hints take the
    // drawn list and the page instead.
    const std::vector<RectBox> rects = pdf_kestrel::lists::collect_page_rects_normalised(drawn, page);
    ordered_json p;
    p["page"] = page;
    p["rects"] = rects.size();
    if (stage == "clusters") {
      // The same arguments are used for the drawing below, so its orange boxes match the clusters
      // printed here.
      p["clusters"] = pdf_kestrel::group_rects(rects, 6, 3.0f);
    } else if (stage == "hints") {
      p["chart_regions"] = ordered_json::array();
      for (const auto& box : pdf_kestrel::rect_table_hints(items, drawn, page))
        p["chart_regions"].push_back(floats_json({box.begin(), box.end()}));
      // The dense ruled grids of the page's lines, which join the chart regions.
      p["line_table_hints"] = ordered_json::array();
      for (const auto& box : pdf_kestrel::line_table_hints(lines, drawn, page))
        p["line_table_hints"].push_back(floats_json({box.begin(), box.end()}));
    } else if (detector == "rects") {
      // Starts the page with an empty stream, so the messages read back after the call belong to
      // this page alone.
      messages.str("");
      const pdf_kestrel::RectDetection found = pdf_kestrel::detect_rect_tables(items, drawn, page);
      log->flush();
      // Drawings are gathered in this branch only, so a path given with another stage or detector
      // writes no file.
      if (!svg_path.empty()) drawings.push_back({rects, pdf_kestrel::group_rects(rects, 6, 3.0f), found});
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
        // The trailing parentheses set each flag to false, so no rectangle starts out marked. A
        // plain array is used because std::vector<bool> has no contiguous bools to point at.
        const std::unique_ptr<bool[]> background(new bool[rects.size() + 1]());
        auto outcome = pdf_kestrel::grid_table_from_rects(items, rects, page, {background.get(), rects.size()}, false);
        using Kind = pdf_kestrel::GridOutcome::Kind;
        // Any kind other than Table and TooFewRows is shown as rejected.
        p["outcome"] = outcome.kind == Kind::Table ? "table" : outcome.kind == Kind::TooFewRows ? "too_few_rows" : "rejected";
        table = std::move(outcome.table);
      } else if (detector == "stripe") {
        table = pdf_kestrel::row_stripe_table(items, rects, page);
      } else {
        // Any detector name not matched above runs this method.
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
  // Comes before the JSON is printed, so a failed drawing leaves standard output empty and only
  // the error line and exit code 1 remain.
  if (!drawings.empty() && !write_rect_svg(svg_path, drawings)) {
    std::fprintf(stderr, "cannot write %s\n", svg_path.c_str());
    return 1;
  }
  std::cout << out.dump(2, ' ', false, ordered_json::error_handler_t::replace) << "\n";
  return 0;
}

}  // namespace pdfk
