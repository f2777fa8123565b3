#include "pdf_kestrel/markdown/line_steps.h"

#include <algorithm>

#include <unicode/unistr.h>

#include "pdf_kestrel/markdown/line_tests.h"
#include "pdf_kestrel/text/utf8_text.h"
#include "pdf_kestrel/text/white_space.h"

namespace pdf_kestrel::markdown {

ItemGroup collect_items_in_x_range(const std::vector<TextItem>& items, float left, float tolerance, float right) {
  return keyed_items_matching(items, lists::next_item_in_x_range(left, right, tolerance).test);
}

ItemGroup collect_items_in_box(const std::vector<TextItem>& items, const BandBox& box, float tolerance) {
  return keyed_items_matching(items, [&](const TextItem& t) {
    return box.bottom - tolerance <= t.y && t.y <= box.top + tolerance && box.left - tolerance <= t.x &&
           t.x <= box.right + tolerance;
  });
}

ItemGroup collect_items_in_y_band(const std::vector<TextItem>& items, const BandBox& box, float tolerance) {
  return keyed_items_matching(
      items, [&](const TextItem& t) { return box.bottom - tolerance <= t.y && t.y <= box.top + tolerance; });
}

ItemGroup collect_items_not_in_key_set(const ItemGroup& group, const std::set<std::uint64_t>& keys) {
  ItemGroup out;
  for (std::size_t i = 0; i < group.items.size() && i < group.keys.size(); ++i)
    if (!keys.contains(group.keys[i])) out.add(group.items[i], group.keys[i]);
  return out;
}

std::vector<RegionContents> collect_region_contents(std::span<const Strip> strips, const std::vector<TextItem>& items,
                                                    std::span<const DrawnRect> rects,
                                                    std::span<const DrawnLine> lines, std::uint32_t page) {
  std::vector<RegionContents> out;
  out.reserve(strips.size());
  for (const Strip& s : strips) {
    RegionContents region;
    region.items = collect_items_in_x_range(items, s.from, 2.0f, s.to);
    const float width = s.to - s.from;
    for (const DrawnRect& r : rects)
      if (spans_overlap_mostly(r, page, s.from, s.to, width)) region.rects.push_back(r);
    for (const DrawnLine& l : lines)
      if (l.page == page && std::fmax(l.x1, l.x2) > s.from && std::fmin(l.x1, l.x2) < s.to) region.lines.push_back(l);
    out.push_back(std::move(region));
  }
  return out;
}

bool named_values_nearly_equal(const std::map<std::string, std::vector<float>>& values, const std::string& name,
                               float reference) {
  const auto it = values.find(name);
  if (it == values.end() || it->second.size() < 2) return true;
  double mean = 0;
  for (float v : it->second) mean += v;
  mean /= static_cast<double>(it->second.size());
  double variance = 0;
  for (float v : it->second) variance += (v - mean) * (v - mean);
  variance /= static_cast<double>(it->second.size());
  return std::sqrt(variance) / reference < 0.05;
}

std::optional<std::uint32_t> next_short_number(std::span<const std::string_view> pieces, std::size_t& cursor,
                                               bool& failed) {
  if (failed || cursor >= pieces.size()) return std::nullopt;
  const std::string_view p = pieces[cursor++];
  if (p.empty() || p.size() > 3 || !std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    failed = true;
    return std::nullopt;
  }
  std::uint32_t v = 0;
  for (char c : p) v = v * 10 + static_cast<std::uint32_t>(c - '0');
  return v;
}

std::optional<std::vector<std::uint32_t>> collect_short_numbers(std::span<const std::string_view> pieces) {
  std::vector<std::uint32_t> out;
  std::size_t cursor = 0;
  bool failed = false;
  while (auto v = next_short_number(pieces, cursor, failed)) out.push_back(*v);
  if (failed) return std::nullopt;
  return out;
}

std::optional<std::uint32_t> next_roman_digit_value(std::span<const char32_t> chars, std::size_t& cursor,
                                                    bool& failed) {
  if (failed || cursor >= chars.size()) return std::nullopt;
  switch (chars[cursor++]) {
    case U'I': return 1;
    case U'V': return 5;
    case U'X': return 10;
    case U'L': return 50;
    case U'C': return 100;
    default:
      failed = true;
      return std::nullopt;
  }
}

std::optional<std::vector<std::uint32_t>> collect_roman_digit_values(std::string_view text) {
  const std::vector<char32_t> chars = utf8_code_points(text);
  std::vector<std::uint32_t> out;
  std::size_t cursor = 0;
  bool failed = false;
  while (auto v = next_roman_digit_value(chars, cursor, failed)) out.push_back(*v);
  if (failed) return std::nullopt;
  return out;
}

float max_line_item_right_edge(std::span<const TextLine> lines, float start) {
  for (const TextLine& line : lines)
    for (const TextItem& t : line.items) start = std::fmax(start, t.x + t.width);
  return start;
}

std::vector<std::string> collect_rendered_texts(std::span<const TextLine> lines) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (const TextLine& line : lines) out.push_back(line.render_text());
  return out;
}

void collect_lowered_line_texts(std::span<const std::size_t> line_indices, std::span<const TextLine> lines,
                                std::set<std::string>& out) {
  for (std::size_t i : line_indices) {
    const std::string rendered = lines[i].render_text();
    const std::string_view trimmed = trim_white_space(rendered);
    std::string lowered;
    icu::UnicodeString::fromUTF8(icu::StringPiece(trimmed.data(), static_cast<std::int32_t>(trimmed.size())))
        .toLower()
        .toUTF8String(lowered);
    out.insert(std::move(lowered));
  }
}

std::vector<std::string> collect_item_texts_by_index(std::span<const std::size_t> line_indices,
                                                     std::span<const TextLine> lines) {
  std::vector<std::string> out;
  out.reserve(line_indices.size());
  for (std::size_t i : line_indices) out.push_back(lines[i].render_text());
  return out;
}

}  // namespace pdf_kestrel::markdown
