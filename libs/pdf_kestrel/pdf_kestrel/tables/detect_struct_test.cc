#include "pdf_kestrel/tables/detect_struct.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "missing.h"
#include "pdf_kestrel/extractor/layout/test_builders.h"
#include "pdf_kestrel/lib.h"
#include "pdf_kestrel/tables/contents_table.h"
#include "pdf_kestrel/tables/table_checks.h"
#include "pdf_kestrel/test_pdf.h"

namespace pdf_kestrel {
namespace {

using testing::item;
using Row = std::vector<std::string>;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TextItem marked(std::string text, float x, float y, std::int64_t mcid, std::uint32_t page = 1) {
  TextItem t = item(std::move(text)).at(x, y).width(30).page(page);
  t.mcid = mcid;
  return t;
}
StructCell cell(std::vector<std::uint64_t> mcids, bool header = false, std::uint32_t page = 1) {
  StructCell c;
  for (std::uint64_t m : mcids) c.refs.push_back({m, page});
  c.header = header;
  return c;
}
StructRow row(std::vector<StructCell> cells) { return StructRow{std::move(cells)}; }

// A tagged table of `columns` columns at x = 100, 200, …: a full first row at y = 600, a row
// of the same x spread over the first columns (close together), a row that misses its
// first cell, a row whose cells name no item, and a full last row. A header line drawn
// outside the structure lies `header_dy` above the first row (none for 0), a second one
// `upper_dy` above that (none for 0).
struct Fixture {
  std::vector<TextItem> items;
  StructTable table;
};
Fixture tagged_table(std::size_t columns, float header_dy, float upper_dy, std::set<std::size_t> header_flags = {}) {
  Fixture f;
  auto x_of = [](std::size_t c) { return 100.0f + 100.0f * static_cast<float>(c); };
  std::int64_t mcid = 0;
  auto add_row = [&](const std::string& prefix, float y, std::size_t first, std::size_t last, float spread,
                     bool flags) {
    StructRow r;
    for (std::size_t c = first; c < last; ++c) {
      const float x = spread > 0 ? 100.0f + spread * static_cast<float>(c) : x_of(c);
      f.items.push_back(marked(prefix + std::to_string(c), x, y, mcid));
      r.cells.push_back(cell({static_cast<std::uint64_t>(mcid++)}, flags && header_flags.contains(c)));
    }
    f.table.rows.push_back(std::move(r));
  };
  add_row("a", 600, 0, columns, 0, true);
  add_row("s", 585, 0, columns, 4, false);
  add_row("m", 570, 1, columns, 0, false);
  f.table.rows.push_back(row({cell({900}), cell({901})}));
  add_row("z", 555, 0, columns, 0, false);
  static const char* titles[] = {"Name", "Size", "Cost", "Note"};
  if (header_dy > 0)
    for (std::size_t c = 0; c < columns; ++c) f.items.push_back(item(titles[c]).at(x_of(c), 600 + header_dy).width(30));
  if (upper_dy > 0) f.items.push_back(item("Group").at(100, 600 + header_dy + upper_dy).width(30));
  return f;
}

TEST(StructTables, SkippedTablesLogWhy) {
  testing::LogCapture log(kDetectStructLog);
  const std::vector<TextItem> items = {marked("a", 100, 600, 1), marked("b", 200, 600, 2), marked("c", 100, 580, 3),
                                       marked("d", 200, 580, 4), marked("e", 100, 560, 5)};
  EXPECT_TRUE(detect_struct_tables(items, {}, 1).empty());
  EXPECT_EQ(log.text(), "");

  // One row on this page, four on the next.
  StructTable one_row;
  one_row.rows.push_back(row({cell({1}), cell({2})}));
  for (int k = 0; k < 4; ++k) one_row.rows.push_back(row({cell({10}, false, 2), cell({11}, false, 2)}));
  // Rows of one cell.
  StructTable narrow;
  narrow.rows = {row({cell({1})}), row({cell({3})})};
  const StructTable tables[] = {one_row, narrow};
  EXPECT_TRUE(detect_struct_tables(items, tables, 1).empty());
  const std::string text = log.text();
  EXPECT_NE(text.find("debug page 1: struct table has 1 rows on this page (from 5 total)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("debug page 1: struct table has 2 rows on this page (from 2 total)\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("cells matched"), std::string::npos) << text;
}

TEST(StructTables, ThreeInTenMatchedCellsAreEnough) {
  // Five rows of two cells; `found` of the ten name an item of this page. An mcid beyond
  // the signed range never matches the item whose mcid reads -1.
  auto run = [](std::size_t found) {
    std::vector<TextItem> items;
    StructTable table;
    for (std::size_t r = 0; r < 5; ++r) {
      StructRow sr;
      for (std::size_t c = 0; c < 2; ++c) {
        const std::size_t k = 2 * r + c;
        if (k < found) items.push_back(marked("v" + std::to_string(k), 100.0f + 100.0f * c, 600.0f - 15.0f * r,
                                              static_cast<std::int64_t>(k)));
        sr.cells.push_back(cell({k < found ? k : std::numeric_limits<std::uint64_t>::max()}));
      }
      table.rows.push_back(std::move(sr));
    }
    items.push_back(marked("negative", 300, 600, -1));
    items.push_back(marked("other page", 100, 600, 9, 2));
    testing::LogCapture log(kDetectStructLog);
    const std::vector<StructTable> tables = {table};
    auto out = detect_struct_tables(items, tables, 1);
    return std::make_pair(std::move(out), log.text());
  };
  const auto [two, two_log] = run(2);
  EXPECT_TRUE(two.empty());
  EXPECT_NE(two_log.find("debug page 1: struct table 5x2, 2/10 cells matched (20%)\n"), std::string::npos) << two_log;
  const auto [three, three_log] = run(3);
  ASSERT_EQ(three.size(), 1u);
  EXPECT_NE(three_log.find("3/10 cells matched (30%)"), std::string::npos) << three_log;
  EXPECT_EQ(three[0].cells, (std::vector<Row>{{"v0", "v1"}, {"v2", ""}, {"", ""}, {"", ""}, {"", ""}}));
  EXPECT_EQ(three[0].item_indices, (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(three[0].row_ys, (std::vector<float>{600, 585, 0, 0, 0}));
  EXPECT_EQ(three[0].column_xs, (std::vector<float>{100, 200}));
}

TEST(StructTables, HeaderLineAboveAnIncompleteTable) {
  struct Case {
    const char* name;
    std::size_t columns;
    float header_dy, upper_dy;
    std::set<std::size_t> flags;
    std::optional<Row> header;  // the aligned candidate's first row; none: the plain candidate
  } cases[] = {
      {"header 20 above", 3, 20, 0, {}, Row{"Name", "Size", "Cost"}},
      {"header 40 above", 3, 40, 0, {}, std::nullopt},
      {"second line 30 above the first", 3, 20, 30, {}, Row{"Name", "Size", "Cost"}},
      {"second line 25 above the first", 3, 20, 25, {}, Row{"Group Name", "Size", "Cost"}},
      {"one of three flagged", 3, 20, 0, {1}, Row{"Name", "Size", "Cost"}},
      {"two of three flagged", 3, 20, 0, {0, 2}, std::nullopt},
      {"every cell flagged", 3, 20, 0, {0, 1, 2}, std::nullopt},
      {"one of four flagged", 4, 20, 0, {3}, Row{"Name", "Size", "Cost", "Note"}},
      {"two of four flagged", 4, 20, 0, {0, 3}, std::nullopt},
  };
  for (const Case& c : cases) {
    const Fixture f = tagged_table(c.columns, c.header_dy, c.upper_dy, c.flags);
    const std::vector<StructTable> tables = {f.table};
    const auto out = detect_struct_tables(f.items, tables, 1);
    ASSERT_EQ(out.size(), 1u) << c.name;
    const DetectedTable& t = out[0];
    EXPECT_EQ(testing::table_shape_fault(t, f.items.size()), "") << c.name;
    std::vector<float> xs;
    for (std::size_t k = 0; k < c.columns; ++k) xs.push_back(100.0f + 100.0f * static_cast<float>(k));
    EXPECT_EQ(t.column_xs, xs) << c.name;
    if (!c.header) {
      // Cells in structure order: the row without its first cell starts at the left.
      ASSERT_EQ(t.cells.size(), 5u) << c.name;
      EXPECT_EQ(t.cells[0][0], "a0") << c.name;
      EXPECT_EQ(t.cells[2][0], "m1") << c.name;
      EXPECT_EQ(t.cells[2].back(), "") << c.name;
      EXPECT_EQ(t.row_ys, (std::vector<float>{600, 585, 570, 0, 555})) << c.name;
      continue;
    }
    ASSERT_EQ(t.cells.size(), 6u) << c.name;
    EXPECT_EQ(t.cells[0], *c.header) << c.name;
    // Aligned: close cells still one per column in cell order, the missing first cell
    // left empty, the row that matched nothing empty at y 0.
    Row spread, shifted, nothing(c.columns);
    for (std::size_t k = 0; k < c.columns; ++k) {
      spread.push_back("s" + std::to_string(k));
      shifted.push_back(k == 0 ? "" : "m" + std::to_string(k));
    }
    EXPECT_EQ(t.cells[2], spread) << c.name;
    EXPECT_EQ(t.cells[3], shifted) << c.name;
    EXPECT_EQ(t.cells[4], nothing) << c.name;
    EXPECT_EQ(t.row_ys, (std::vector<float>{600 + c.header_dy + (c.upper_dy == 25 ? 25.0f : 0.0f), 600, 585, 570, 0, 555}))
        << c.name;
    EXPECT_EQ(t.item_indices.size(), f.items.size() - (c.upper_dy == 30 ? 1 : 0)) << c.name;
  }
}

TEST(StructTables, HeaderRowKeepsTheCandidatesContentsFlag) {
  // As three rows the cells read as a contents list (one row of three with a leader); the
  // header row makes it one of four, which alone would not.
  std::vector<TextItem> items = {marked("Intro", 100, 600, 1), marked(".....", 200, 600, 2), marked("3", 300, 600, 3),
                                 marked("x", 200, 585, 4),     marked("y", 300, 585, 5),     marked("a", 100, 570, 6),
                                 marked("b", 200, 570, 7),     marked("c", 300, 570, 8)};
  for (const char* title : {"Name", "Size", "Cost"})
    items.push_back(item(title).at(100.0f + 100.0f * static_cast<float>(items.size() - 8), 620).width(30));
  StructTable table;
  table.rows = {row({cell({1}), cell({2}), cell({3})}), row({cell({4}), cell({5})}),
                row({cell({6}), cell({7}), cell({8})})};
  const std::vector<StructTable> tables = {table};
  const auto out = detect_struct_tables(items, tables, 1);
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(out[0].cells.size(), 4u);
  EXPECT_EQ(out[0].cells[0], (Row{"Name", "Size", "Cost"}));
  EXPECT_TRUE(out[0].is_contents_list);
  EXPECT_FALSE(is_contents_table(out[0].cells));
  EXPECT_EQ(out[0].item_indices, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST(StructTables, AlignPositions) {
  struct Case {
    std::vector<float> values, anchors;
    std::vector<std::size_t> want;
  } cases[] = {
      {{10, 200}, {0, 100, 210}, {0, 2}},
      {{10, 20}, {15, 100}, {0, 1}},
      {{500, 1, 300}, {0, 10, 20}, {0, 1, 2}},  // as many values as anchors
      {{5, 6, 7, 8}, {0, 10}, {0, 1}},
      {{95}, {0, 100, 200}, {1}},
      {{50}, {0, 100}, {1}},  // a tie takes the later anchor: the walk back meets it first
      {{}, {1, 2}, {}},
      {{1}, {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(align_positions(c.values, c.anchors), c.want);
  // A value that is not a number is never placed.
  EXPECT_LT(align_positions(std::vector<float>{kNaN}, std::vector<float>{0, 100}).size(), 1u);
}

TEST(StructTables, ATaggedDocumentsTableThroughItsMarkedContent) {
  // A word processor's tagged export: every cell's paragraph draws an empty marked-content
  // run and then its text under the next id (as pdfinfo -struct-text shows the tree).
  const char* root = std::getenv("ZENTROVA_SHARED_DATA");
  if (!root) ZENTROVA_MISSING() << "ZENTROVA_SHARED_DATA is not set";
  const std::filesystem::path path = std::filesystem::path(root) / "pdfs/pdfplumber-tests/word365_structure.pdf";
  if (!std::filesystem::exists(path)) ZENTROVA_MISSING() << path << " is absent";
  const std::string bytes = testing::read_file(path.string());
  auto extraction = extract_document_pages(as_bytes(bytes));
  ASSERT_TRUE(extraction);
  StructTable table;
  std::uint64_t mcid = 9;
  for (std::size_t r = 0; r < 3; ++r) {
    StructRow sr;
    for (std::size_t c = 0; c < 3; ++c, mcid += 2) sr.cells.push_back(cell({mcid, mcid + 1}, r == 0));
    table.rows.push_back(std::move(sr));
  }
  const std::vector<StructTable> tables = {table};
  const auto out = detect_struct_tables(extraction->items, tables, 1);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].cells, (std::vector<Row>{{"En-t\u00eate 1", "En-t\u00eate 2", "En-t\u00eate 3"},
                                          {"Ligne 1", "Alouette", "Farfadet"},
                                          {"Linge 2", "Belette", "Bibitte"}}));
  EXPECT_EQ(out[0].item_indices.size(), 9u);
}

}  // namespace
}  // namespace pdf_kestrel
