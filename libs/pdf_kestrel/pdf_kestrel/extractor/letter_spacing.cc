/*
 * Finds text drawn letter by letter and works out how wide a gap, in units of font size, parts two
 * words on such a page. The page repair measures the gaps first, then deletes the spaces inside
 * spaced-out words; a page of mostly one-character items only gets the ratio. Too few usable gaps,
 * or a tight one among them, give the default ratio.
 */
#include "pdf_kestrel/extractor/letter_spacing.h"

#include <algorithm>
#include <string_view>

#include "pdf_kestrel/text/char_classes.h"
#include "pdf_kestrel/text/code_point_view.h"
#include "pdf_kestrel/text/utf8_text.h"
#include "pdf_kestrel/text/white_space.h"

namespace pdf_kestrel {

namespace {

bool cjk_at(std::string_view trimmed, bool from_end) {
  const std::optional<char32_t> c = from_end ? last_code_point(trimmed) : first_code_point(trimmed);
  return c && is_cjk_char(*c);
}

}  // namespace

float estimate_word_gap_ratio(const std::vector<TextItem>& items) {
  std::vector<float> ratios;
  for (std::size_t i = 1; i < items.size(); ++i) {
    const TextItem& a = items[i - 1];
    const TextItem& b = items[i];
    if (cjk_at(trim_white_space(a.text), true) || cjk_at(trim_white_space(b.text), false)) continue;
    if (!(a.width > 0) || !(a.font_size > 0)) continue;
    // The left item of the pair is taken first, so items listed from right to left are measured
    // too.
    const float gap = a.x <= b.x ? b.x - (a.x + a.width) : a.x - (b.x + b.width);
    const float ratio = gap / a.font_size;
    if (ratio >= 0 && ratio <= 3) ratios.push_back(ratio);
  }
  if (ratios.size() < 8) return kDefaultWordGapRatio;
  std::sort(ratios.begin(), ratios.end());
  if (ratios.front() < 0.4f || ratios.back() < 0.4f) return kDefaultWordGapRatio;
  // The upper middle ratio is scaled and clamped: 0.5 gives 0.775, while 2.0 gives 3.1 and is cut
  // to 2.0.
  return std::min(std::max(ratios[ratios.size() / 2] * 1.55f, 0.5f), 2.0f);
}

float repair_letter_spaced_page(std::vector<TextItem>& items) {
  std::size_t considered = 0, spaced = 0, single = 0;
  for (const TextItem& item : items) {
    const std::string_view t = trim_white_space(item.text);
    // This counts bytes, so a single three-byte character is considered as well.
    if (t.size() >= 3) {
      ++considered;
      spaced += is_letter_spaced(item.text);
    }
    single += utf8_char_count(t) == 1;
  }
  if (considered >= 4 && 2 * spaced >= considered) {
    const float r = estimate_word_gap_ratio(items);
    for (TextItem& item : items)
      if (is_letter_spaced(item.text)) std::erase(item.text, ' ');
    return r;
  }
  if (items.size() >= 10 && 2 * single >= items.size()) {
    const float r = estimate_word_gap_ratio(items);
    if (r > 0.4f) return r;
  }
  return kDefaultWordGapRatio;
}

bool is_letter_spaced(std::string_view text) {
  std::size_t k = 0;
  for (char32_t c : CodePointView(text)) {
    if ((k % 2 == 0) == (c == U' ')) return false;
    ++k;
  }
  return k > 2;
}

}  // namespace pdf_kestrel
