#include "pdf_kestrel/extractor/layout/running_heads.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "pdf_kestrel/extractor/layout/lines.h"
#include "pdf_kestrel/float_order.h"
#include "pdf_kestrel/log.h"
#include "pdf_kestrel/text/char_classes.h"
#include "pdf_kestrel/text/code_point_view.h"
#include "pdf_kestrel/text/utf8_text.h"
#include "pdf_kestrel/text/white_space.h"

namespace pdf_kestrel {
namespace {

constexpr float kSameHeight = 2.0f;
constexpr std::size_t kMaxEdgeLines = 3;
// A page of fewer lines may lose a head that longer pages confirm, but a line set larger
// than its body confirms none there: the heading over each of a few short pages is no
// running head, while a small foot under them is one.
constexpr std::size_t kMinLinesToConfirm = 10;
constexpr float kLargerThanBody = 1.15f;

bool usable(const TextItem& t) {
  return t.kind.is_plain_text() && std::isfinite(t.x) && std::isfinite(t.y) && !trim_white_space(t.text).empty();
}

std::size_t letters_in(std::string_view text) {
  // Every page's text is counted for its body size, and nearly all of it is ASCII: counted
  // without decoding, unless a byte says otherwise.
  if (is_ascii_text(text)) return count_ascii_letters(text);
  std::size_t n = 0;
  for (char32_t c : CodePointView(text))
    if (is_word_letter(c)) ++n;
  return n;
}

// The heights of a page's lines, top first, items within kSameHeight of the line above
// them on it.
std::vector<float> line_heights(std::vector<float> ys) {
  std::sort(ys.begin(), ys.end(), [](float a, float b) { return total_less(b, a); });
  std::vector<float> lines;
  for (float y : ys)
    if (lines.empty() || lines.back() - y > kSameHeight) lines.push_back(y);
  return lines;
}

// The heights below which (top) or above which (bottom) a page's edge lines lie: the first
// one to three lines from that side when a gap wider than 1.3 usual steps follows them.
struct EdgeZone {
  std::optional<float> top_lowest, bottom_highest;
  bool confirms = false;
};
EdgeZone edge_zone(const std::vector<float>& lines) {
  EdgeZone zone;
  if (lines.size() < 4) return zone;
  zone.confirms = lines.size() >= kMinLinesToConfirm;
  std::vector<float> steps;
  for (std::size_t k = 1; k < lines.size(); ++k) steps.push_back(lines[k - 1] - lines[k]);
  std::vector<float> sorted = steps;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
  const float limit = 1.3f * sorted[sorted.size() / 2];
  // No more than a third of the page's lines: a page of a few scattered lines has no body.
  const std::size_t most = std::min(kMaxEdgeLines, lines.size() / 3);
  for (std::size_t k = 1; k <= most; ++k)
    if (steps[k - 1] >= limit) {
      zone.top_lowest = lines[k - 1];
      break;
    }
  for (std::size_t k = 1; k <= most; ++k)
    if (steps[steps.size() - k] >= limit) {
      zone.bottom_highest = lines[lines.size() - k];
      break;
    }
  return zone;
}

// Each page's body size: the font size that carries most of its letters.
std::map<std::uint32_t, float> body_sizes(std::span<const TextItem> items) {
  std::map<std::uint32_t, std::map<float, std::size_t, bool (*)(float, float)>> letters;
  for (const TextItem& t : items)
    if (usable(t) && t.rotation == 0 && std::isfinite(t.font_size) && t.font_size > 0)
      letters.try_emplace(t.page, &total_less).first->second[t.font_size] += letters_in(t.text);
  std::map<std::uint32_t, float> out;
  for (const auto& [page, sizes] : letters) {
    const auto most = std::max_element(sizes.begin(), sizes.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    if (most->second > 0) out[page] = most->first;
  }
  return out;
}

struct Occurrence {
  std::size_t item;
  std::uint32_t page;
  float x, y;
  bool confirms = true;
};

// The occurrences of one key that share a height (and, for stamps, a left edge) with
// others on enough distinct pages.
void flag_repeats(std::vector<Occurrence>& list, std::size_t min_pages, bool same_x, std::vector<bool>& flags) {
  std::sort(list.begin(), list.end(), [](const Occurrence& a, const Occurrence& b) { return total_less(a.y, b.y); });
  for (const Occurrence& o : list) {
    if (flags[o.item]) continue;
    std::vector<std::uint32_t> pages;
    std::vector<std::size_t> members;
    for (const Occurrence& p : list)
      if (std::fabs(p.y - o.y) <= kSameHeight && (!same_x || std::fabs(p.x - o.x) <= kSameHeight)) {
        if (p.confirms) pages.push_back(p.page);
        members.push_back(p.item);
      }
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    if (pages.size() >= min_pages)
      for (std::size_t i : members) flags[i] = true;
  }
}

// A head goes as a whole line or not at all: a title whose date repeats on the next page
// keeps its date. The line's items without words (its page number, a time) go with it.
void whole_lines(std::span<const TextItem> items,
                 const std::map<std::pair<std::string, int>, std::vector<Occurrence>>& edges,
                 const std::vector<bool>& repeated, std::vector<bool>& flags) {
  std::map<std::uint32_t, std::vector<std::size_t>> edge_items;
  for (const auto& [key, list] : edges)
    for (const Occurrence& o : list) edge_items[o.page].push_back(o.item);
  std::map<std::uint32_t, std::vector<std::size_t>> all_items;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (usable(items[i]) && items[i].rotation == 0 && edge_items.contains(items[i].page))
      all_items[items[i].page].push_back(i);
  for (const auto& [page, heads] : edge_items)
    for (std::size_t h : heads) {
      if (!repeated[h] || flags[h]) continue;
      std::vector<std::size_t> line;
      bool whole = true;
      for (std::size_t i : all_items[page]) {
        if (std::fabs(items[i].y - items[h].y) > kSameHeight) continue;
        line.push_back(i);
        if (!repeated[i] && letters_in(running_text_key(items[i].text)) >= 2) whole = false;
      }
      if (whole)
        for (std::size_t i : line) flags[i] = true;
    }
}

}  // namespace

std::string running_text_key(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  std::string out;
  out.reserve(t.size());
  std::size_t i = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') out += t[i++];
  while (i < t.size()) {
    if (t[i] >= '0' && t[i] <= '9') {
      out += '#';
      while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    } else {
      out += t[i++];
    }
  }
  return out;
}

std::vector<bool> running_head_flags(std::span<const TextItem> items) {
  std::vector<bool> flags(items.size());
  std::map<std::uint32_t, std::vector<float>> ys;
  std::map<std::uint32_t, std::size_t> rotated;
  for (const TextItem& t : items) {
    if (!usable(t)) continue;
    if (t.rotation == 0)
      ys[t.page].push_back(t.y);
    else
      ++rotated[t.page];
  }
  if (ys.size() < 2) return flags;
  const std::map<std::uint32_t, float> body = body_sizes(items);
  std::map<std::uint32_t, EdgeZone> zones;
  for (const auto& [page, list] : ys) zones[page] = edge_zone(line_heights(list));

  // Heads and feet apart: a foot never confirms a head of the same text.
  std::map<std::pair<std::string, int>, std::vector<Occurrence>> edges;
  std::map<std::string, std::vector<Occurrence>> stamps;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const TextItem& t = items[i];
    if (!usable(t)) continue;
    if (t.rotation != 0) {
      // A stamp turned in the margin of an upright page; on a page set sideways every line
      // is turned, and its text is the body.
      const auto upright = ys.find(t.page);
      if (upright == ys.end() || upright->second.size() <= rotated[t.page]) continue;
      std::string key = running_text_key(t.text);
      if (letters_in(key) >= 2) stamps[std::move(key)].push_back(Occurrence{i, t.page, t.x, t.y});
      continue;
    }
    // The body's items lie in neither edge zone: only the few in one are keyed.
    const EdgeZone& zone = zones[t.page];
    int edge_side = -1;
    if (zone.top_lowest && t.y >= *zone.top_lowest - kSameHeight)
      edge_side = 0;
    else if (zone.bottom_highest && t.y <= *zone.bottom_highest + kSameHeight)
      edge_side = 1;
    if (edge_side < 0) continue;
    std::string key = running_text_key(t.text);
    if (letters_in(key) < 2) continue;
    const auto size = body.find(t.page);
    const bool larger = size != body.end() && t.font_size > kLargerThanBody * size->second;
    edges[{std::move(key), edge_side}].push_back(Occurrence{i, t.page, t.x, t.y, zone.confirms || !larger});
  }
  const std::size_t min_pages = std::max<std::size_t>(2, (ys.size() * 3 + 9) / 10);
  std::vector<bool> repeated(items.size());
  for (auto& [key, list] : edges) flag_repeats(list, min_pages, false, repeated);
  whole_lines(items, edges, repeated, flags);
  for (auto& [key, list] : stamps) flag_repeats(list, min_pages, true, flags);
  const auto log = logger(kLayoutLog);
  if (log->should_log(spdlog::level::debug))
    for (std::size_t i = 0; i < items.size(); ++i)
      if (flags[i]) log->debug("page {}: running head \"{}\"", items[i].page, trim_white_space(items[i].text));
  return flags;
}

}  // namespace pdf_kestrel
