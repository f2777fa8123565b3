/*
 * Runs one stage of the PDF library by itself and prints the result as JSON, so the stage can be
 * examined or compared with a stored output. run_probe checks the arguments, sets up logging,
 * reads a JSON fixture into text items, drawn shapes and page settings, and hands them to the
 * helper for the chosen stage; pagebox reads a PDF instead. Keys are printed in the order they are
 * added, so that order is part of the output format. The spdlog registry is shared state: helpers
 * that capture messages replace loggers in it by name. The exit code is 2 for bad usage and 1 for
 * a file that cannot be read, parsed or written.
 */
#include "probe.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "pdf_kestrel/extractor/layout/columns.h"
#include "pdf_kestrel/extractor/layout/furniture.h"
#include "pdf_kestrel/extractor/layout/lines.h"
#include "pdf_kestrel/extractor/layout/page_box.h"
#include "pdf_kestrel/extractor/layout/page_layout.h"
#include "pdf_kestrel/extractor/layout/prose.h"
#include "pdf_kestrel/extractor/letter_spacing.h"
#include "pdf_kestrel/extractor/scripts.h"
#include "pdf_kestrel/extractor/underline.h"
#include "pdf_kestrel/lib.h"
#include "pdf_kestrel/loading/load_document.h"
#include "pdf_kestrel/log.h"
#include "pdf_kestrel/markdown/analysis.h"
#include "pdf_kestrel/markdown/classify.h"
#include "pdf_kestrel/markdown/convert.h"
#include "pdf_kestrel/markdown/heading.h"
#include "pdf_kestrel/markdown/markdown_driver.h"
#include "pdf_kestrel/stages.h"
#include "pdf_kestrel/tables/detect_heuristic.h"
#include "pdf_kestrel/tables/detect_lines.h"
#include "pdf_kestrel/tables/format.h"
#include "pdf_kestrel/text/text_line.h"

namespace pdfk {
namespace {

using nlohmann::ordered_json;
using pdf_kestrel::TextItem;

// Fixture numbers; JSON has no NaN or infinity, so they may be written "NaN", "inf", "-inf".
float number(const nlohmann::json& j, const char* key, float fallback) {
  // A missing key, a value of another type or an unknown string gives the fallback, so a mistake
  // in a fixture reads as the default and raises no error.
  const auto it = j.find(key);
  if (it == j.end()) return fallback;
  if (it->is_number()) return it->get<float>();
  if (it->is_string()) {
    const std::string s = it->get<std::string>();
    if (s == "NaN") return std::numeric_limits<float>::quiet_NaN();
    if (s == "inf") return std::numeric_limits<float>::infinity();
    if (s == "-inf") return -std::numeric_limits<float>::infinity();
  }
  return fallback;
}
// Accepts non-negative whole numbers that fit in 32 bits; -1, 2.5 and 4294967296 all give the
// fallback instead of being wrapped or rounded.
std::uint32_t count(const nlohmann::json& j, const char* key, std::uint32_t fallback) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_number_unsigned()) return fallback;
  const auto v = it->get<std::uint64_t>();
  return v > 0xFFFFFFFFull ? fallback : static_cast<std::uint32_t>(v);
}
// Only a JSON true counts. A missing key, 1 or "true" reads as false.
bool flag(const nlohmann::json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_boolean() && it->get<bool>();
}
std::string text(const nlohmann::json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Builds a text item from a fixture object. Absent numbers become 0 and an absent page becomes 1,
// so a fixture needs to spell out only what its stage looks at.
TextItem item_of(const nlohmann::json& j) {
  TextItem t;
  t.text = text(j, "text");
  t.font = text(j, "font");
  t.x = number(j, "x", 0);
  t.y = number(j, "y", 0);
  t.width = number(j, "width", 0);
  t.height = number(j, "height", 0);
  t.font_size = number(j, "font_size", 0);
  t.rotation = number(j, "rotation", 0);
  t.page = count(j, "page", 1);
  t.script_shift = number(j, "script_shift", 0);
  // A missing or unknown kind leaves the kind that a new TextItem starts with.
  const std::string kind = text(j, "kind");
  if (kind == "image") t.kind.value = pdf_kestrel::TextItemKind::Image{};
  else if (kind == "link") t.kind.value = pdf_kestrel::TextItemKind::Link{};
  else if (kind == "form_field") t.kind.value = pdf_kestrel::TextItemKind::FormField{};
  // The id is set only when the fixture gives a whole number; otherwise the field keeps its
  // initial state, which a default of 0 would hide.
  if (const auto it = j.find("mcid"); it != j.end() && it->is_number_integer()) t.mcid = it->get<std::int64_t>();
  t.bold = flag(j, "bold");
  t.italic = flag(j, "italic");
  t.underline = flag(j, "underline");
  t.strikethrough = flag(j, "strikethrough");
  // Unlike the flags above, this field keeps the default of TextItem when the key is absent, so
  // flag(), which would force it to false, does not fit.
  if (const auto it = j.find("measured_width"); it != j.end() && it->is_boolean()) t.measured_width = it->get<bool>();
  return t;
}

// Settings of one page that a fixture may give besides its items; the defaults hold for pages it
// does not describe.
struct PageInfo {
  float word_gap_ratio = pdf_kestrel::kDefaultWordGapRatio;
  bool has_table = false;
  // An absent list and an empty one are different inputs: the layout stage receives an entry for
  // the page only if the key was there.
  std::optional<std::vector<pdf_kestrel::Box>> chart_regions;
  std::optional<std::vector<pdf_kestrel::Box>> image_regions;
};

// A list of [x0, y0, x1, y1] rectangles; absent when the key is.
std::optional<std::vector<pdf_kestrel::Box>> rects(const nlohmann::json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_array()) return std::nullopt;
  std::vector<pdf_kestrel::Box> out;
  for (const auto& r : *it) {
    // A rectangle that does not have four entries is skipped, while a corner of the wrong type is
    // kept as 0 by number().
    if (!r.is_array() || r.size() != 4) continue;
    // The corners are wrapped in an object because number() looks values up by key; that way "NaN"
    // and "inf" work here too.
    const nlohmann::json box{{"x0", r[0]}, {"y0", r[1]}, {"x1", r[2]}, {"y1", r[3]}};
    out.push_back({number(box, "x0", 0), number(box, "y0", 0), number(box, "x1", 0), number(box, "y1", 0)});
  }
  return out;
}

// JSON numbers for floats: NaN and infinities as the strings the fixtures accept.
ordered_json num(float f) {
  // The JSON writer would print NaN and infinity as null. The strings keep them apart, and
  // number() reads them back.
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "inf" : "-inf";
  return f;
}

// The pages one above the other, items as boxes and the stage's result over them: columns
// as bands, lines as rules at their y.
bool write_svg(const std::string& path, const std::vector<TextItem>& items, const ordered_json& result) {
  // Pages start at 612 by 792, US Letter in points, and grow to fit items that reach further. All
  // pages share the one size, which keeps the stacking below simple.
  float width = 612, height = 792;
  for (const TextItem& t : items) {
    const float r = t.x + t.effective_width(), top = t.y + t.height;
    // One NaN or infinite coordinate in a fixture must not spoil the size of the whole drawing.
    if (std::isfinite(r)) width = std::max(width, r);
    if (std::isfinite(top)) height = std::max(height, top);
  }
  // Fixtures may hold huge finite numbers on purpose; the cap keeps the picture at a usable scale.
  width = std::min(width, 1e6f);
  height = std::min(height, 1e6f);
  std::ofstream svg(path);
  if (!svg) return false;
  // The result must hold "pages", since a const JSON object cannot add a missing key when indexed.
  // With no pages the height still counts one, so the view box is not empty.
  const std::size_t pages = std::max<std::size_t>(1, result["pages"].size());
  svg << "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 " << width << " " << height * static_cast<float>(pages)
      << "'>\n";
  std::size_t slot = 0;
  for (const auto& page : result["pages"]) {
    // Top of this page in the drawing: 0 for the first, 792 for the second when pages have the
    // default height.
    const float base = height * static_cast<float>(slot++);
    const auto n = page["page"].get<std::uint32_t>();
    svg << "<rect x='0' y='" << base << "' width='" << width << "' height='" << height
        << "' fill='white' stroke='black'/>\n";
    for (const TextItem& t : items) {
      if (t.page != n || !std::isfinite(t.x) || !std::isfinite(t.y)) continue;
      // PDF y grows upwards and SVG y downwards, so the box is flipped within its page. An item at
      // y 700 with height 10 on the second page is drawn at 792 + 792 - 700 - 10 = 874.
      svg << "<rect x='" << t.x << "' y='" << base + height - t.y - t.height << "' width='"
          << std::max(0.0f, t.effective_width()) << "' height='" << std::max(0.0f, t.height)
          << "' fill='none' stroke='#888' stroke-width='0.5'/>\n";
    }
    if (page.contains("columns"))
      for (const auto& c : page["columns"]) {
        // num() wrote NaN and infinite edges as strings, and those cannot be drawn.
        if (!c["left"].is_number() || !c["right"].is_number()) continue;
        const float l = c["left"].get<float>(), r = c["right"].get<float>();
        svg << "<rect x='" << l << "' y='" << base << "' width='" << r - l << "' height='" << height << "' fill='"
            << (c["prose"].get<bool>() ? "rgba(0,160,0,0.15)" : "rgba(200,0,0,0.15)") << "' stroke='blue'/>\n";
      }
    if (page.contains("lines"))
      for (const auto& l : page["lines"]) {
        if (!l["y"].is_number()) continue;
        const float y = base + height - l["y"].get<float>();
        svg << "<line x1='0' x2='" << width << "' y1='" << y << "' y2='" << y << "' stroke='blue' stroke-width='0.3'/>\n";
      }
  }
  svg << "</svg>\n";
  return static_cast<bool>(svg);
}

// Reads a list of numbers by the rules of number(). A bad entry becomes 0 instead of being left
// out, so later edges keep their positions in the list.
std::vector<float> floats(const nlohmann::json& j, const char* key) {
  std::vector<float> out;
  if (const auto it = j.find(key); it != j.end() && it->is_array())
    for (const auto& v : *it) {
      const nlohmann::json holder = nlohmann::json::object({{"v", v}});
      out.push_back(number(holder, "v", 0));
    }
  return out;
}

// Each fixture table is given as cell rows (with an optional contents flag; absent, the
// record decides it) or as column and row edges of a page laid over the items.
ordered_json markdown_tables(const nlohmann::json& fixture, const std::vector<TextItem>& items) {
  // Used by the md stage to format tables apart from the conversion of the document. Anything but
  // an array under "tables" gives an empty list.
  ordered_json out = ordered_json::array();
  const auto it = fixture.find("tables");
  if (it == fixture.end() || !it->is_array()) return out;
  for (const auto& j : *it) {
    if (!j.is_object()) continue;
    pdf_kestrel::DetectedTable table;
    if (const auto cells = j.find("cells"); cells != j.end() && cells->is_array()) {
      pdf_kestrel::CellGrid rows;
      for (const auto& row : *cells) {
        rows.emplace_back();
        if (row.is_array())
          for (const auto& cell : row) rows.back().push_back(cell.is_string() ? cell.get<std::string>() : "");
      }
      // The constructor sees the finished rows, so the contents flag is already decided here; the
      // fixture's own value, if given, replaces it afterwards.
      table = pdf_kestrel::DetectedTable({}, {}, std::move(rows), {});
      if (const auto flag_it = j.find("contents"); flag_it != j.end() && flag_it->is_boolean())
        table.is_contents_list = flag_it->get<bool>();
    } else {
      const std::vector<float> columns = floats(j, "column_edges"), rows = floats(j, "row_edges");
      // Here the cells are filled from the items by position, and the indices of the items used
      // are kept and printed with the table.
      auto grid = pdf_kestrel::assign_items_to_grid(items, columns, rows, count(j, "page", 1));
      table = pdf_kestrel::DetectedTable(columns, rows, std::move(grid.cells), std::move(grid.item_indices));
    }
    ordered_json t;
    t["contents"] = table.is_contents_list;
    t["cells"] = table.cells;
    t["item_indices"] = table.item_indices;
    t["markdown"] = pdf_kestrel::format_table_markdown(table);
    out.push_back(t);
  }
  return out;
}

// ---- ruled-line stages ----

ordered_json rule_json(const pdf_kestrel::RuleSegment& r) { return ordered_json::array({num(r.position), num(r.start), num(r.end)}); }
// Each rule prints as a list of position, start and end: a segment at 500 that runs from 72 to 540
// becomes [500.0, 72.0, 540.0].
ordered_json rules_json(std::span<const pdf_kestrel::RuleSegment> rules) {
  ordered_json out = ordered_json::array();
  for (const auto& r : rules) out.push_back(rule_json(r));
  return out;
}

// Entries that are not objects are skipped; missing coordinates read as 0 and a missing page as 1.
std::vector<pdf_kestrel::DrawnLine> drawn_lines(const nlohmann::json& fixture) {
  std::vector<pdf_kestrel::DrawnLine> out;
  if (const auto it = fixture.find("lines"); it != fixture.end() && it->is_array())
    for (const auto& j : *it)
      if (j.is_object())
        out.push_back({number(j, "x1", 0), number(j, "y1", 0), number(j, "x2", 0), number(j, "y2", 0), count(j, "page", 1)});
  return out;
}

// The logical rules of the page, their span groups, the runs the caption splits leave and
// the text lines of each run.
ordered_json rules_page(const std::vector<TextItem>& items, const std::vector<pdf_kestrel::DrawnLine>& lines,
                        std::uint32_t page) {
  // Prints each intermediate step of the rule handling: horizontal segments are merged into
  // logical rules, those are grouped by span, each group is split at captions, and the text inside
  // each run is gathered. A change in the output therefore points to the first step that differs.
  const auto rules = pdf_kestrel::page_rule_segments(lines, page);
  const auto logical = pdf_kestrel::merge_rule_segments(rules.horizontal);
  ordered_json p;
  p["page"] = page;
  p["logical"] = rules_json(logical);
  p["vertical"] = rules_json(rules.vertical);
  p["groups"] = ordered_json::array();
  for (const auto& group : pdf_kestrel::group_rules_by_span(logical)) {
    ordered_json g;
    g["rules"] = rules_json(group);
    g["runs"] = ordered_json::array();
    for (const auto& run : pdf_kestrel::split_rules_at_captions(group, items, page, rules.vertical)) {
      ordered_json r;
      r["rules"] = rules_json(run);
      r["lines"] = ordered_json::array();
      for (const auto& line : pdf_kestrel::text_lines_in_rule_box(items, run, page)) {
        ordered_json l;
        l["y"] = num(line.y);
        std::string text;
        l["items"] = ordered_json::array();
        // The index tells apart items whose text is the same; the joined text beside it is there
        // for the reader.
        for (const auto& [index, item] : line.items) {
          l["items"].push_back(index);
          text += (text.empty() ? "" : " ") + item->text;
        }
        l["text"] = text;
        r["lines"].push_back(l);
      }
      g["runs"].push_back(r);
    }
    p["groups"].push_back(g);
  }
  return p;
}

// Captured log text, one array entry a line.
ordered_json message_lines(const std::string& text) {
  ordered_json out = ordered_json::array();
  std::istringstream in(text);
  // getline drops the newline that ends each message, so the last one leaves no empty entry behind
  // it.
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A ruled table's columns, rows, cells, covered items and contents flag, after what `j` holds.
void add_ruled_table_json(ordered_json& j, const pdf_kestrel::DetectedTable& t) {
  // Keys are added to what the caller has already put in, so for anchor tables the box comes first
  // and the columns follow.
  j["columns"] = ordered_json::array();
  for (float x : t.column_xs) j["columns"].push_back(num(x));
  j["rows"] = ordered_json::array();
  for (float y : t.row_ys) j["rows"].push_back(num(y));
  j["cells"] = t.cells;
  j["items"] = t.item_indices;
  j["contents"] = t.is_contents_list;
}

ordered_json anchor_tables_page(const std::vector<TextItem>& items, const std::vector<pdf_kestrel::DrawnLine>& lines,
                                std::uint32_t page) {
  const auto rules = pdf_kestrel::page_rule_segments(lines, page);
  ordered_json p;
  p["page"] = page;
  p["tables"] = ordered_json::array();
  // Takes the horizontal segments as page_rule_segments returns them, without the merging that the
  // rules stage shows, together with the original lines.
  for (const auto& t : pdf_kestrel::text_anchor_rule_tables(items, rules.horizontal, rules.vertical, lines, page)) {
    ordered_json j;
    j["box"] = {{"x0", num(t.x0)}, {"x1", num(t.x1)}, {"y0", num(t.y0)}, {"y1", num(t.y1)}};
    add_ruled_table_json(j, t.table);
    p["tables"].push_back(j);
  }
  return p;
}

// The whole ruled-line detector over one page with the given switches: its tables and
// its debug messages.
ordered_json line_tables_page(const std::vector<TextItem>& items, const std::vector<pdf_kestrel::DrawnLine>& lines,
                              std::uint32_t page, bool anchor, bool alternative) {
  // The sink keeps a reference to this stream, so the stream has to outlive the logger; the drop
  // after detection takes the logger out of the registry before the function returns.
  std::ostringstream messages;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(messages);
  sink->set_pattern("%v");
  // The current logger is remembered before its name is freed. Registering a name that is still in
  // use throws, so the drop must come before the new registration.
  const auto previous = spdlog::get(pdf_kestrel::kDetectLinesLog);
  spdlog::drop(pdf_kestrel::kDetectLinesLog);
  auto log = std::make_shared<spdlog::logger>(pdf_kestrel::kDetectLinesLog, sink);
  // A new spdlog logger starts at info and would discard the debug messages that are to be
  // captured here.
  log->set_level(spdlog::level::debug);
  spdlog::register_logger(log);
  const auto tables = pdf_kestrel::detect_line_tables(items, lines, page, anchor, alternative);
  log->flush();
  spdlog::drop(pdf_kestrel::kDetectLinesLog);
  // Puts back the logger that run_probe registered, so that --log settings hold again once this
  // page is done.
  if (previous) spdlog::register_logger(previous);
  ordered_json p;
  p["page"] = page;
  p["messages"] = message_lines(messages.str());
  p["tables"] = ordered_json::array();
  for (const auto& t : tables) {
    ordered_json j;
    add_ruled_table_json(j, t);
    p["tables"].push_back(j);
  }
  return p;
}

// Lines ({"items": [...], optional "y" and "page"}) and blocks ({"page", "kind": "table" or
// "image", "markdown", "y", "x", optional "chart_split": {"rect": [x0, y0, x1, y1], "gutter_x"}})
// through the line merger; "split_pages", "base_font_size" and "page_markers" set its inputs.
std::string merged_markdown(const nlohmann::json& fixture) {
  std::vector<pdf_kestrel::TextLine> lines;
  if (const auto it = fixture.find("lines"); it != fixture.end() && it->is_array())
    for (const auto& j : *it) {
      if (!j.is_object()) continue;
      pdf_kestrel::TextLine line;
      if (const auto items = j.find("items"); items != j.end() && items->is_array())
        for (const auto& i : *items) {
          if (!i.is_object()) continue;
          TextItem t = item_of(i);
          // "size" is a shorter spelling of "font_size" and wins when both are given.
          t.font_size = number(i, "size", t.font_size);
          line.items.push_back(std::move(t));
        }
      // A line without its own y or page takes them from its first item; an empty line falls back
      // to y 0 on page 1.
      line.y = number(j, "y", line.items.empty() ? 0 : line.items.front().y);
      line.page = count(j, "page", line.items.empty() ? 1 : line.items.front().page);
      lines.push_back(std::move(line));
    }
  pdf_kestrel::PageBlocks tables, images;
  if (const auto it = fixture.find("blocks"); it != fixture.end() && it->is_array())
    for (const auto& j : *it) {
      if (!j.is_object()) continue;
      // The second field is left unset here and is filled below only for a block that has a
      // "chart_split" object.
      pdf_kestrel::PageBlock block{text(j, "markdown"), std::nullopt, number(j, "y", 0), number(j, "x", 0)};
      if (const auto split = j.find("chart_split"); split != j.end() && split->is_object()) {
        // The corners start at zero, so a missing or malformed rect still gives a split, with an
        // empty rectangle and its gutter position.
        std::array<float, 4> r{};
        if (const auto rect = split->find("rect"); rect != split->end() && rect->is_array() && rect->size() == 4)
          for (std::size_t k = 0; k < 4; ++k) r[k] = (*rect)[k].is_number() ? (*rect)[k].get<float>() : 0.0f;
        block.chart_split = pdf_kestrel::ChartSplit{{r[0], r[1], r[2], r[3]}, number(*split, "gutter_x", 0)};
      }
      (text(j, "kind") == "image" ? images : tables)[count(j, "page", 1)].push_back(std::move(block));
    }
  // Numbers that are negative, fractional or beyond 32 bits are ignored rather than cut down to
  // some other page.
  std::set<std::uint32_t> split_pages;
  if (const auto it = fixture.find("split_pages"); it != fixture.end() && it->is_array())
    for (const auto& p : *it)
      if (p.is_number_unsigned() && p.get<std::uint64_t>() <= 0xFFFFFFFFull) split_pages.insert(p.get<std::uint32_t>());
  pdf_kestrel::MarkdownOptions options;
  // When the key is absent the field keeps the default of MarkdownOptions, so "not given" remains
  // different from 0.
  if (const auto it = fixture.find("base_font_size"); it != fixture.end() && it->is_number())
    options.base_font_size = it->get<float>();
  options.page_markers = flag(fixture, "page_markers");
  // The inputs hold pointers to the locals above, which must stay alive and in place until the
  // merge returns. The lines are moved in and are not used again.
  pdf_kestrel::MergeInputs inputs;
  inputs.tables = &tables;
  inputs.images = &images;
  inputs.split_pages = &split_pages;
  return pdf_kestrel::merge_lines_to_markdown(std::move(lines), options, inputs);
}

// Returns the exit code for wrong usage, so a caller can write "return usage();" and be done.
int usage() {
  std::fprintf(stderr,
               "usage: pdfk probe lines|columns|layout|furniture|md|md-lines|classify|rules|clusters|hints|marks FIXTURE.json [--log debug|trace] [--svg FILE]\n"
               "       pdfk probe tables FIXTURE.json --detector anchor|lines|grid|stripe|cellrect|rects|align [--log debug|trace] [--svg FILE (rects)]\n"
               "       (lines also takes [--flags both|anchor|alternative|none], both by default)\n"
               "       pdfk probe tables FIXTURE.json --detector rectcols|colbased|struct\n"
               "       (align also takes [--base-size N] [--content-width N])\n"
               "       pdfk probe pagebox FILE.pdf\n");
  return 2;
}

// "items" is a count here, unlike in the rules stage, where it lists the indices of the items.
ordered_json lines_json(const std::vector<pdf_kestrel::TextLine>& lines) {
  ordered_json out = ordered_json::array();
  for (const auto& line : lines) {
    ordered_json l;
    l["y"] = num(line.y);
    l["items"] = line.items.size();
    l["text"] = line.render_text();
    out.push_back(l);
  }
  return out;
}

// The effective box of every page of a PDF, in page order.
int probe_page_boxes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "pdfk: cannot read %s\n", path.c_str());
    return 1;
  }
  // The extra parentheses round the first iterator are needed: without them the line would be read
  // as the declaration of a function.
  pdf_kestrel::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The loader may fail on a damaged or encrypted file; its own description of the error goes to
  // standard error and no JSON is printed.
  auto loaded = pdf_kestrel::load_with_repairs(std::move(bytes));
  if (!loaded) {
    std::fprintf(stderr, "pdf-kestrel: %s\n", loaded.error().display().c_str());
    return 1;
  }
  ordered_json out;
  out["stage"] = "pagebox";
  out["pages"] = ordered_json::array();
  for (const auto& [number, id] : loaded->document.page_map()) {
    ordered_json p;
    p["page"] = number;
    // A page without a usable box is still listed, with null, so the page numbers in the output
    // have no gaps of their own.
    if (const auto box = pdf_kestrel::page_box(loaded->document, id))
      p["box"] = {num(box->x0), num(box->y0), num(box->x1), num(box->y1)};
    else
      p["box"] = nullptr;
    out["pages"].push_back(p);
  }
  // The replace handler puts U+FFFD in place of bytes that are not valid UTF-8; by default dump()
  // throws on them.
  std::cout << out.dump(2, ' ', false, ordered_json::error_handler_t::replace) << "\n";
  return 0;
}

ordered_json bands_json(const std::vector<std::pair<float, float>>& bands) {
  ordered_json out = ordered_json::array();
  for (const auto& [lo, hi] : bands) out.push_back({num(lo), num(hi)});
  return out;
}

// The alignment detector over one page: its cells with the items of their fragments, the
// bands of both passes, its debug messages and the tables.
ordered_json align_tables_page(const std::vector<TextItem>& items, float base_size, float content_width) {
  // Both loggers write to one sink, so their messages stay in the order in which the detector
  // issued them. They log at debug whatever --log says.
  std::ostringstream messages;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(messages);
  sink->set_pattern("%v");
  for (const char* target : {pdf_kestrel::kHeuristicLog, pdf_kestrel::kGridLog}) {
    // This runs once for each page, so a name is freed before it is registered again. run_probe
    // sets up no logger under these two names, so there is nothing to restore afterwards.
    spdlog::drop(target);
    auto log = std::make_shared<spdlog::logger>(target, sink);
    log->set_level(spdlog::level::debug);
    spdlog::register_logger(log);
  }
  pdf_kestrel::HeuristicTrace trace;
  const auto tables = pdf_kestrel::detect_heuristic_tables_traced(items, false, base_size, content_width, &trace);
  for (const char* target : {pdf_kestrel::kHeuristicLog, pdf_kestrel::kGridLog}) spdlog::drop(target);
  ordered_json p;
  p["cells"] = ordered_json::array();
  // fragment_of runs parallel to the cells. Cells cut from the same fragment print the same
  // fragment number and the same items, which shows how a piece of text was divided.
  for (std::size_t i = 0; i < trace.cells.cells.size(); ++i) {
    const TextItem& c = trace.cells.cells[i];
    p["cells"].push_back({{"text", c.text},
                          {"x", num(c.x)},
                          {"y", num(c.y)},
                          {"width", num(c.width)},
                          {"font_size", num(c.font_size)},
                          {"fragment", trace.cells.fragment_of[i]},
                          {"items", trace.cells.fragments[trace.cells.fragment_of[i]]}});
  }
  p["small_font_bands"] = bands_json(trace.small_font_bands);
  p["strict_regions"] = bands_json(trace.strict_regions);
  p["messages"] = message_lines(messages.str());
  p["tables"] = ordered_json::array();
  for (const auto& t : tables) p["tables"].push_back(detected_table_json(t));
  return p;
}

}  // namespace

// The helpers above have internal linkage. These three wrappers let other source files read
// fixtures and print floats by the same rules, including the strings for NaN and infinity.
float fixture_number(const nlohmann::json& j, const char* key, float fallback) { return number(j, key, fallback); }
std::vector<pdf_kestrel::DrawnLine> fixture_lines(const nlohmann::json& fixture) { return drawn_lines(fixture); }
nlohmann::ordered_json json_float(float f) { return num(f); }

// argv[1] is the probe command itself, argv[2] the stage and argv[3] the input; options start at
// argv[4]. Arguments are checked in full before the input is opened, so wrong usage gives 2 even
// when the file does not exist.
int run_probe(int argc, char** argv) {
  if (argc < 4) return usage();
  const std::string stage = argv[2], path = argv[3];
  // pagebox reads a PDF and not a fixture, so it leaves before the option loop and accepts no
  // options.
  if (stage == "pagebox") return argc == 4 ? probe_page_boxes(path) : usage();
  static const std::set<std::string> fixture_stages = {"lines",    "columns", "layout", "furniture", "md",
                                                       "md-lines", "classify", "rules", "clusters", "tables", "marks",
                                                       "hints"};
  if (!fixture_stages.contains(stage)) return usage();
  auto level = spdlog::level::off;
  std::string svg_path, detector;
  float base_size = 10, content_width = 468;
  bool anchor_flag = true, alternative_flag = true;
  for (int i = 4; i < argc; ++i) {
    const std::string a = argv[i];
    // Each branch needs a following argument and steps over it with ++i. An option that comes last
    // without its value, or a table option at another stage, falls through to the usage error at
    // the end of the chain.
    if (a == "--detector" && i + 1 < argc && stage == "tables") {
      detector = argv[++i];
    } else if ((a == "--base-size" || a == "--content-width") && i + 1 < argc && stage == "tables") {
      char* end = nullptr;
      const float v = std::strtof(argv[++i], &end);
      // The whole argument must be a number: "10pt" stops at the p, and for an empty string
      // nothing is read, so end still points to the start.
      if (end == argv[i] || *end != 0) return usage();
      (a == "--base-size" ? base_size : content_width) = v;
    } else if (a == "--flags" && i + 1 < argc && stage == "tables") {
      const std::string v = argv[++i];
      if (v != "both" && v != "anchor" && v != "alternative" && v != "none") return usage();
      // "both" sets the two switches, "none" clears them, and "anchor" or "alternative" sets just
      // the one it names.
      anchor_flag = v == "both" || v == "anchor";
      alternative_flag = v == "both" || v == "alternative";
    } else if (a == "--svg" && i + 1 < argc) {
      svg_path = argv[++i];
    } else if (a == "--log" && i + 1 < argc) {
      const std::string v = argv[++i];
      if (v == "debug") level = spdlog::level::debug;
      else if (v == "trace") level = spdlog::level::trace;
      else return usage();
    } else {
      return usage();
    }
  }
  static const std::set<std::string> rect_detectors = {"grid", "stripe", "cellrect", "rects"};
  static const std::set<std::string> layout_detectors = {"rectcols", "colbased", "struct"};
  // The detector is still empty if the option was left out, and an empty name is in none of the
  // lists, so the tables stage cannot run without a choice.
  if (stage == "tables" && detector != "anchor" && detector != "lines" && detector != "align" &&
      !rect_detectors.contains(detector) && !layout_detectors.contains(detector))
    return usage();
  // The two flags decide the route taken once the fixture has been read; tables goes by its
  // detector, since its detectors need different inputs.
  const bool ruled = stage == "rules" || (stage == "tables" && (detector == "anchor" || detector == "lines"));
  const bool rect_stage = stage == "clusters" || stage == "hints" || (stage == "tables" && rect_detectors.contains(detector));
  // Log lines go to standard error, which leaves standard output as pure JSON even with --log
  // debug.
  auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
  sink->set_pattern("%l %n: %v");
  for (const char* target : {pdf_kestrel::kLayoutLog, pdf_kestrel::kDetectLinesLog, pdf_kestrel::kMarkdownAnalysisLog,
                             pdf_kestrel::kMarkdownConvertLog, pdf_kestrel::kMarkdownLog,
                             pdf_kestrel::kMarkdownHeadingLog}) {
    auto log = std::make_shared<spdlog::logger>(target, sink);
    log->set_level(level);
    // A name may be registered only once, so a logger that is already there has to go first.
    // Without --log the level is off and these loggers stay silent.
    spdlog::drop(target);
    spdlog::register_logger(log);
  }

  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "pdfk: cannot read %s\n", path.c_str());
    return 1;
  }
  // The parentheses round the first iterator keep this from being read as a function declaration.
  const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Parse errors come back as a discarded value, which gets the same message as JSON that is valid
  // but not an object.
  const auto fixture = nlohmann::json::parse(body, nullptr, false);
  if (fixture.is_discarded() || !fixture.is_object()) {
    std::fprintf(stderr, "pdfk: %s is not a JSON object\n", path.c_str());
    return 1;
  }
  std::vector<TextItem> items;
  if (const auto it = fixture.find("items"); it != fixture.end() && it->is_array())
    for (const auto& j : *it)
      if (j.is_object()) items.push_back(item_of(j));
  // Drawn rectangles and stroked segments, what underline detection reads besides the items.
  std::vector<pdf_kestrel::DrawnRect> drawn_rects;
  if (const auto it = fixture.find("rects"); it != fixture.end() && it->is_array())
    for (const auto& j : *it)
      if (j.is_object())
        drawn_rects.push_back({number(j, "x", 0), number(j, "y", 0), number(j, "width", 0), number(j, "height", 0),
                         count(j, "page", 1)});
  // A segment without a width gets 1, not 0.
  std::vector<pdf_kestrel::StrokedSegment> segments;
  if (const auto it = fixture.find("segments"); it != fixture.end() && it->is_array())
    for (const auto& j : *it)
      if (j.is_object())
        segments.push_back({number(j, "x0", 0), number(j, "y0", 0), number(j, "x1", 0), number(j, "y1", 0),
                            number(j, "width", 1), count(j, "page", 1)});
  std::map<std::uint32_t, PageInfo> pages;
  // Indexing creates the entry, so a page that has items but no settings is still probed, with the
  // defaults. The map also keeps the pages in ascending order.
  for (const TextItem& t : items) pages[t.page];
  if (const auto it = fixture.find("pages"); it != fixture.end() && it->is_array())
    for (const auto& j : *it) {
      if (!j.is_object()) continue;
      // A page that is listed here without items gets an entry as well, and so it appears in the
      // output of the stages that walk this map.
      PageInfo& info = pages[count(j, "page", 1)];
      info.word_gap_ratio = number(j, "word_gap_ratio", info.word_gap_ratio);
      info.has_table = flag(j, "has_table");
      info.chart_regions = rects(j, "chart_regions");
      info.image_regions = rects(j, "image_regions");
    }

  // The rectangle and layout-table probes take over completely here, including the printing and
  // the exit code.
  if (rect_stage) return run_rect_probe(stage, detector, fixture, items, svg_path);
  if (stage == "tables" && layout_detectors.contains(detector)) return run_layout_table_probe(detector, fixture, items);
  ordered_json out;
  out["stage"] = stage;
  if (stage == "tables" && detector == "align") {
    out["detector"] = detector;
    out["pages"] = ordered_json::array();
    for (const auto& [page, info] : pages) {
      std::vector<TextItem> page_items;
      for (const TextItem& t : items)
        if (t.page == page) page_items.push_back(t);
      ordered_json p = align_tables_page(page_items, base_size, content_width);
      // The page number is added last, after the cells and tables, and is printed in that place.
      p["page"] = page;
      out["pages"].push_back(std::move(p));
    }
    std::cout << out.dump(2, ' ', false, ordered_json::error_handler_t::replace) << "\n";
    return 0;
  }
  // This stage builds its own lines and blocks from the fixture; the items read above play no part
  // in it.
  if (stage == "md-lines") {
    out["markdown"] = merged_markdown(fixture);
    std::cout << out.dump(2, ' ', false, ordered_json::error_handler_t::replace) << "\n";
    return 0;
  }
  if (stage == "md") {
    out["tables"] = markdown_tables(fixture, items);
    // The whole conversion, as the spans entry runs it, with the fixture's drawn lines too.
    std::uint32_t page_count = 0;
    // The count is the highest page number on an item, so empty pages at the end of a document are
    // not counted.
    for (const TextItem& t : items) page_count = std::max(page_count, t.page);
    // The context keeps a pointer to this empty set of ratios, so it must live until the
    // conversion has finished.
    const pdf_kestrel::PageRatios no_ratios;
    pdf_kestrel::ConvertContext context;
    context.layout_set = &no_ratios;
    context.page_count = page_count;
    pdf_kestrel::MarkdownOptions options;
    options.remove_repeated_lines = 1;
    out["markdown"] = pdf_kestrel::markdown_convert_document(items, options, drawn_rects, drawn_lines(fixture), context);
    std::cout << out.dump(2, ' ', false, ordered_json::error_handler_t::replace) << "\n";
    return 0;
  }
  if (stage == "layout" || stage == "furniture") {
    out["pages"] = ordered_json::array();
    if (stage == "layout") {
      pdf_kestrel::PageRatios ratios;
      pdf_kestrel::PageSet tables;
      pdf_kestrel::PageRects charts, images;
      for (const auto& [page, info] : pages) {
        // Every page hands over its ratio, but regions are entered only when the fixture gave
        // them, which keeps "not given" apart from "none found".
        ratios[page] = info.word_gap_ratio;
        if (info.has_table) tables.insert(page);
        if (info.chart_regions) charts[page] = *info.chart_regions;
        if (info.image_regions) images[page] = *info.image_regions;
      }
      // layout_page treats all pages in one call and returns a single list, which is sorted back
      // into pages here. A page that ends up with no lines does not appear.
      std::map<std::uint32_t, std::vector<pdf_kestrel::TextLine>> by_page;
      for (auto& line : pdf_kestrel::layout_page(items, ratios, tables, charts, images, flag(fixture, "remove_furniture")))
        by_page[line.page].push_back(std::move(line));
      for (auto& [page, lines] : by_page) out["pages"].push_back({{"page", page}, {"lines", lines_json(lines)}});
    } else {
      // Unless the fixture says otherwise, the last page number stands for the length: items on
      // pages 1, 2 and 7 give 7. With no pages at all it is 0.
      const std::uint32_t page_count = count(fixture, "page_count", pages.empty() ? 0 : pages.rbegin()->first);
      // Holds one entry per item, empty where no page number was read. The positions must match
      // the items, because the results below are looked up by the same index.
      std::vector<std::optional<std::uint32_t>> readings;
      for (const TextItem& t : items) readings.push_back(pdf_kestrel::margin_page_number(t));
      const auto flags = pdf_kestrel::page_numbering_flags(items, readings, page_count);
      const auto furniture = pdf_kestrel::furniture_item_flags(items, page_count);
      out["items"] = ordered_json::array();
      for (std::size_t i = 0; i < items.size(); ++i)
        out["items"].push_back({{"text", items[i].text},
                                {"page", items[i].page},
                                {"y", num(items[i].y)},
                                {"reading", readings[i] ? ordered_json(*readings[i]) : ordered_json(nullptr)},
                                {"embedded", static_cast<bool>(flags.embedded[i])},
                                {"confirmed", static_cast<bool>(flags.confirmed[i])},
                                {"furniture", static_cast<bool>(furniture[i])}});
      // The array was added for both stages; furniture reports by item, so the empty one is taken
      // out before printing.
      out.erase("pages");
    }
    std::cout << out.dump(2, ' ', false, ordered_json::error_handler_t::replace) << "\n";
    // The JSON is already printed at this point, so a drawing that cannot be written changes the
    // exit code but loses no output.
    if (!svg_path.empty() && stage == "layout" && !write_svg(svg_path, items, out)) {
      std::fprintf(stderr, "pdfk: cannot write %s\n", svg_path.c_str());
      return 1;
    }
    return 0;
  }

  if (ruled) {
    const std::vector<pdf_kestrel::DrawnLine> lines = drawn_lines(fixture);
    // Pages are collected from the items and from the lines, so a page with rules but no text is
    // still reported. The set sorts them and removes repeats.
    std::set<std::uint32_t> numbers;
    for (const TextItem& t : items) numbers.insert(t.page);
    for (const auto& l : lines) numbers.insert(l.page);
    if (stage == "tables") out["detector"] = detector;
    out["pages"] = ordered_json::array();
    for (std::uint32_t page : numbers)
      out["pages"].push_back(stage == "rules"         ? rules_page(items, lines, page)
                             : detector == "lines" ? line_tables_page(items, lines, page, anchor_flag, alternative_flag)
                                                   : anchor_tables_page(items, lines, page));
    std::cout << out.dump(2, ' ', false, ordered_json::error_handler_t::replace) << "\n";
    return 0;
  }
  // The remaining stages, lines, classify, marks and columns, work page by page and differ only in
  // what they add to the entry of the page.
  out["pages"] = ordered_json::array();
  for (const auto& [page, info] : pages) {
    std::vector<TextItem> page_items;
    for (const TextItem& t : items)
      if (t.page == page) page_items.push_back(t);
    ordered_json p;
    p["page"] = page;
    if (stage == "classify") {
      p["lines"] = ordered_json::array();
      // Grouped with the same arguments as in the lines stage, so the verdicts below refer to the
      // lines that stage prints.
      for (const auto& line : pdf_kestrel::group_single_column(page_items, false, info.word_gap_ratio)) {
        const std::string rendered = line.render_text();
        ordered_json l;
        l["text"] = rendered;
        l["list_item"] = pdf_kestrel::is_list_item_start(rendered);
        l["caption"] = pdf_kestrel::starts_with_caption_word(rendered);
        l["bullet"] = pdf_kestrel::normalize_bullet_prefix(rendered);
        l["monospace"] = pdf_kestrel::line_is_monospace(line);
        p["lines"].push_back(l);
      }
    } else if (stage == "lines") {
      p["lines"] = lines_json(pdf_kestrel::group_single_column(page_items, false, info.word_gap_ratio));
    } else if (stage == "marks") {
      // Underlines are marked in place first, while page_items still holds the items; the loop
      // below moves them into the script detection and prints what that returns.
      pdf_kestrel::detect_underlines(page_items, drawn_rects, segments, page);
      p["items"] = ordered_json::array();
      for (const TextItem& t : pdf_kestrel::detect_scripts(std::move(page_items)))
        p["items"].push_back({{"text", t.text}, {"x", num(t.x)}, {"y", num(t.y)}, {"width", num(t.width)},
                              {"script_shift", num(t.script_shift)}, {"underline", t.underline},
                              {"strikethrough", t.strikethrough}});
    } else {
      // These pointers lead into page_items, which must not grow or be moved from while they are
      // in use.
      std::vector<const TextItem*> refs;
      for (const TextItem& t : page_items)
        if (!t.kind.is_image()) refs.push_back(&t);  // what column detection itself tests
      p["columns"] = ordered_json::array();
      // Detection gets the items of the whole document and picks out the page itself, while the
      // prose test below is given the items of this page only.
      for (const auto& c : pdf_kestrel::detect_columns(items, page, info.has_table)) {
        ordered_json col;
        col["left"] = num(c.left);
        col["right"] = num(c.right);
        // The test takes a list of columns, so a list of one gives a separate answer for each
        // column, and write_svg uses that answer to choose its colour.
        const pdf_kestrel::ColumnBounds one[] = {c};
        col["prose"] = pdf_kestrel::columns_have_prose(one, refs);
        p["columns"].push_back(col);
      }
    }
    out["pages"].push_back(p);
  }
  std::cout << out.dump(2, ' ', false, ordered_json::error_handler_t::replace) << "\n";
  if (!svg_path.empty() && !write_svg(svg_path, items, out)) {
    std::fprintf(stderr, "pdfk: cannot write %s\n", svg_path.c_str());
    return 1;
  }
  return 0;
}

}  // namespace pdfk
