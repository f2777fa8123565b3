#pragma once
// For tests of the ruled-line detectors: pages drawn with horizontal rules only.
//   ruled_only_table: a rule over the header, one under it and one under the body;
//   evenly_ruled_paper: lines of text on evenly spaced rules;
//   boxed_key_list: a title over one identifier a line, boxed by three rules.

#include <cstdint>
#include <string>
#include <vector>

#include "pdf_kestrel/stages.h"
#include "pdf_kestrel/types.h"

namespace pdf_kestrel::testing {

struct RuledPage {
  std::vector<TextItem> items;
  std::vector<DrawnLine> lines;
};

inline TextItem rule_fixture_item(const std::string& text, float x, float y, std::uint32_t page) {
  TextItem t;
  t.text = text;
  t.x = x;
  t.y = y;
  t.width = 5.0f * static_cast<float>(text.size());
  t.height = 10;
  t.font_size = 10;
  t.page = page;
  return t;
}

struct RuledOnlyTable {
  std::vector<std::string> header{"Name", "Mass", "Size", "Cost"};
  std::vector<std::vector<std::string>> body{
      {"A1", "12", "3.5", "40"}, {"B2", "14", "2.5", "41"}, {"C3", "16", "1.5", "42"}, {"D4", "18", "0.5", "43"}};
  float left = 72, column_pitch = 90, top = 700, row_pitch = 14;
  // Further rules between body rows: after body row i (0-based) for each i listed.
  std::vector<std::size_t> rules_after_rows;
  std::uint32_t page = 1;
};

// Header at `top`, rows below it `row_pitch` apart; rules 12 over the header, 5 under it
// and 6 under the last row, across all columns.
inline RuledPage ruled_only_table(const RuledOnlyTable& t) {
  RuledPage out;
  const float right = t.left + t.column_pitch * static_cast<float>(t.header.size());
  auto rule_at = [&](float y) { out.lines.push_back({t.left - 4, y, right, y, t.page}); };
  for (std::size_t c = 0; c < t.header.size(); ++c)
    out.items.push_back(rule_fixture_item(t.header[c], t.left + t.column_pitch * static_cast<float>(c), t.top, t.page));
  for (std::size_t r = 0; r < t.body.size(); ++r) {
    const float y = t.top - t.row_pitch * static_cast<float>(r + 1);
    for (std::size_t c = 0; c < t.body[r].size(); ++c)
      out.items.push_back(rule_fixture_item(t.body[r][c], t.left + t.column_pitch * static_cast<float>(c), y, t.page));
  }
  rule_at(t.top + 12);
  rule_at(t.top - 5);
  for (std::size_t r : t.rules_after_rows) rule_at(t.top - t.row_pitch * static_cast<float>(r + 1) - 6);
  rule_at(t.top - t.row_pitch * static_cast<float>(t.body.size()) - 6);
  return out;
}

// `rules` rules 20 apart from y = 700 down, a line of two words above each but the first.
inline RuledPage evenly_ruled_paper(std::size_t rules = 6, std::uint32_t page = 1) {
  RuledPage out;
  for (std::size_t i = 0; i < rules; ++i) {
    const float y = 700 - 20.0f * static_cast<float>(i);
    out.lines.push_back({72, y, 540, y, page});
    if (i == 0) continue;
    out.items.push_back(rule_fixture_item("Notes", 72, y + 4, page));
    out.items.push_back(rule_fixture_item("here", 330, y + 4, page));
  }
  return out;
}

// The title at y = 700 between the first two rules, the keys 14 apart under it, the
// third rule under the last key.
inline RuledPage boxed_key_list(const std::string& title = "Settings keys",
                                const std::vector<std::string>& keys = {"user_id", "created_at", "host:port",
                                                                        "retry_limit", "log_level"},
                                std::uint32_t page = 1) {
  RuledPage out;
  out.items.push_back(rule_fixture_item(title, 80, 700, page));
  for (std::size_t i = 0; i < keys.size(); ++i)
    out.items.push_back(rule_fixture_item(keys[i], 80, 700 - 14.0f * static_cast<float>(i + 1), page));
  const float bottom = 700 - 14.0f * static_cast<float>(keys.size()) - 6;
  for (float y : {712.0f, 695.0f, bottom}) out.lines.push_back({72, y, 300, y, page});
  return out;
}

}  // namespace pdf_kestrel::testing
