/*
 * Two passes over a list of text lines, each moving the lines it keeps into a new list. The first
 * takes out large single capitals and puts each in front of a paragraph start that already stands
 * in the new list, so the order of the input decides the result. The second compares each line
 * with the last one kept and appends its items there when both look like pieces of one heading or
 * bold title. Both judge how a line starts by its rendered, trimmed text.
 */
#include "pdf_kestrel/markdown/preprocess.h"

#include <algorithm>
#include <cstddef>
#include <set>
#include <string>
#include <unordered_map>

#include "pdf_kestrel/markdown/convert.h"
#include "pdf_kestrel/text/char_classes.h"
#include "pdf_kestrel/text/utf8_text.h"
#include "pdf_kestrel/text/white_space.h"
#include "pdf_kestrel/types.h"

namespace pdf_kestrel {

namespace {

std::optional<char32_t> first_char(std::string_view text) {
  const std::vector<char32_t> c = utf8_code_points(truncate_chars(text, 1));
  return c.empty() ? std::nullopt : std::optional<char32_t>(c.front());
}

// A line without items is not bold, though all_of alone would say it is.
bool all_bold(const TextLine& line) {
  return !line.items.empty() &&
         std::all_of(line.items.begin(), line.items.end(), [](const TextItem& item) { return item.bold; });
}

std::size_t word_count(std::string_view text) { return split_white_space(text).size(); }

// The drop cap's one character, when the line is one.
std::optional<std::string> drop_cap_letter(const TextLine& line, float base) {
  if (line.items.empty() || !(line.items.front().font_size >= 2.5f * base)) return std::nullopt;
  const std::string text = line.render_text();
  const std::string_view t = trim_white_space(text);
  if (t.empty() || t.size() > 2 || !starts_with_upper_case(t)) return std::nullopt;
  return std::string(truncate_chars(t, 1));
}

}  // namespace

bool starts_with_lower_case(std::string_view text) {
  const auto c = first_char(text);
  if (!c) return false;
  return *c < 0x80 ? (*c >= 'a' && *c <= 'z') : *c >= 0xAA && is_lower_case(*c);
}

bool starts_with_upper_case(std::string_view text) {
  const auto c = first_char(text);
  if (!c) return false;
  return *c < 0x80 ? (*c >= 'A' && *c <= 'Z') : *c >= 0xC0 && is_upper_case(*c);
}

std::vector<TextLine> join_drop_caps(std::vector<TextLine> lines, float base) {
  if (std::none_of(lines.begin(), lines.end(), [&](const TextLine& l) { return drop_cap_letter(l, base).has_value(); }))
    return lines;
  std::vector<TextLine> out;
  out.reserve(lines.size());
  // Runs index for index with `out`, so that a check on a neighbour need not render its text
  // again.
  struct Start {
    bool lower = false, text = false;
  };
  std::vector<Start> starts;
  // Per page, the new list's lines that may take a drop cap, ascending. "The first such
  // line from the list's start" is the smallest entry of the page, without a walk from
  // the start for every capital.
  std::unordered_map<std::uint32_t, std::set<std::size_t>> open_lines;
  auto measure = [&](std::size_t k) {
    const std::string text = out[k].render_text();
    const std::string_view t = trim_white_space(text);
    starts[k] = {starts_with_lower_case(t), !t.empty()};
  };
  // Line k is open when it starts in lower case and is first in the list or stands under a line
  // with text that does not start so. A blank line above closes it, and the line above counts even
  // on another page. Both entries of `starts` must be measured before this call.
  auto refresh = [&](std::size_t k) {
    const bool takes = starts[k].lower && (k == 0 || (starts[k - 1].text && !starts[k - 1].lower));
    auto& set = open_lines[out[k].page];
    if (takes) set.insert(k);
    else set.erase(k);
  };
  for (TextLine& line : lines) {
    if (const auto letter = drop_cap_letter(line, base)) {
      const auto page = open_lines.find(line.page);
      // Lines further down the input are not in the sets yet, so a capital can only reach back.
      if (page == open_lines.end() || page->second.empty()) continue;
      const std::size_t m = *page->second.begin();
      TextItem& first = out[m].items.front();
      first.text = *letter + std::string(trim_white_space(first.text));
      if (std::any_of(line.items.begin(), line.items.end(), [](const TextItem& t) { return t.decoder_flag; }))
        first.decoder_flag = true;
      // Line m now starts in upper case and leaves its set, which can open the line under it: once
      // "O" has joined "nce a", the next capital finds "lso b".
      measure(m);
      refresh(m);
      if (m + 1 < out.size()) refresh(m + 1);
      continue;
    }
    out.push_back(std::move(line));
    starts.emplace_back();
    measure(out.size() - 1);
    refresh(out.size() - 1);
  }
  return out;
}

std::vector<TextLine> merge_line_fragments(std::vector<TextLine> lines, std::span<const float> heading_sizes,
                                           const StructMarks* marks, float base) {
  std::vector<TextLine> out;
  out.reserve(lines.size());
  for (TextLine& line : lines) {
    if (!out.empty()) {
      TextLine& p = out.back();
      const float size = line.items.empty() ? base : line.items.front().font_size;
      const float gap = p.y - line.y;
      const auto level = heading_level_of_line(line, heading_sizes, marks, base);
      // Stands last in both conditions, since it renders and splits both lines.
      auto words_fit = [&] { return word_count(p.render_text()) + word_count(line.render_text()) <= 20; };
      bool merge = false;
      // A line with a heading level can only join a heading; it does not fall through to the bold
      // rule.
      if (level) {
        merge = p.page == line.page && gap > 0 && gap < 2 * size &&
                heading_level_of_line(p, heading_sizes, marks, base) == level && words_fit();
      } else if (p.page == line.page && gap > 0 && gap < 1.6f * size && all_bold(p) && all_bold(line) &&
                 !heading_level_of_line(p, heading_sizes, marks, base)) {
        const std::string upper = p.render_text(), lower = line.render_text();
        const std::string_view upper_end = trim_white_space_end(upper);
        // The last byte is enough: the marks are ASCII, and no byte of a longer UTF-8 character
        // equals one.
        const bool finished = !upper_end.empty() && std::string_view(".:;!?").find(upper_end.back()) != std::string_view::npos;
        merge = starts_with_lower_case(trim_white_space(lower)) && !finished && words_fit();
      }
      if (merge) {
        if (!line.items.empty()) {
          TextItem first = line.items.front();
          first.text = " " + std::string(trim_white_space_start(first.text));
          p.items.push_back(std::move(first));
          std::move(line.items.begin() + 1, line.items.end(), std::back_inserter(p.items));
        }
        continue;
      }
    }
    out.push_back(std::move(line));
  }
  return out;
}

}  // namespace pdf_kestrel
