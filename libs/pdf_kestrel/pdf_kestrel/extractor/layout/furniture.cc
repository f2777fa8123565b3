/*
 * Marks page furniture among a document's text items: page numbers, running heads and feet, and
 * line numbers in a gutter or margin. furniture_item_flags reads a number from each margin item,
 * lets page_numbering_flags judge those readings, and joins the result with two line-number passes
 * and the running-head flags. page_numbering_flags cuts each page into lines and segments, marks
 * numbers as embedded in text or confirmed, then looks to repeated templates, facing numbers and
 * neighbouring pages to confirm more. Later passes read the flags set by earlier ones, so their
 * order matters.
 */
#include "pdf_kestrel/extractor/layout/furniture.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "pdf_kestrel/extractor/layout/running_heads.h"
#include "pdf_kestrel/float_order.h"
#include "pdf_kestrel/fonts/glyph_names.h"
#include "pdf_kestrel/lists/pruning.h"
#include "pdf_kestrel/text/char_classes.h"
#include "pdf_kestrel/text/code_point_view.h"
#include "pdf_kestrel/text/normalize.h"
#include "pdf_kestrel/text/page_numbers.h"
#include "pdf_kestrel/text/text_kinds.h"
#include "pdf_kestrel/text/utf8_text.h"
#include "pdf_kestrel/text/white_space.h"

namespace pdf_kestrel {
namespace {

constexpr std::uint32_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();
constexpr float kLineTolerance = 3.0f;  // lines, template heights and neighbour heights alike

// Derived from the page count. A limit that 4 × pages would overflow is no limit.
struct Limits {
  std::optional<std::uint32_t> number_limit;
  std::uint64_t min_repeats = 4;
  bool within(std::uint32_t n) const { return !number_limit || n <= *number_limit; }
};
Limits limits_of(std::uint32_t page_count) {
  Limits l;
  const std::uint64_t four = 4ull * page_count;
  // Short documents still allow numbers up to 100: 12 pages give 48, which is raised to 100, while
  // 50 pages give 200.
  if (four <= kMaxU32) l.number_limit = std::max<std::uint32_t>(static_cast<std::uint32_t>(four), 100);
  // Thirty percent of the pages, rounded up by the added 99, and at least 4: 10 pages need 4
  // repeats, 21 pages need 7.
  l.min_repeats = std::max<std::uint64_t>((30ull * page_count + 99) / 100, 4);
  return l;
}

// Only `text` is folded, so `lower` must already be in lower case or nothing matches it.
bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

bool is_numeric_char(char32_t c) { return is_digit_char(c); }
bool only_numeric(std::string_view text) {
  const CodePointView chars(text);
  // The empty check is needed because all_of is true for an empty range.
  return !chars.empty() && std::all_of(chars.begin(), chars.end(), is_numeric_char);
}
bool only_ascii_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}
bool has_letter(std::string_view text) {
  for (char32_t c : CodePointView(text))
    if (is_word_letter(c)) return true;
  return false;
}
// A decimal point, a bracket, a slash: a character that is neither numeric nor white space.
bool has_other_char(std::string_view text) {
  for (char32_t c : CodePointView(text))
    if (!is_numeric_char(c) && !is_white_space_char(c)) return true;
  return false;
}
std::size_t letters_and_numerals(std::string_view text) {
  std::size_t n = 0;
  for (char32_t c : CodePointView(text))
    if (is_word_letter(c) || is_numeric_char(c)) ++n;
  return n;
}
// Normalises the spacing and case of an item so that its text compares equal from page to page. A
// space is written only when a later word begins, which drops leading and trailing white space: "
// Annual   Report " gives "annual report".
std::string words_key(std::string_view text) {
  std::string out;
  bool in_word = false;
  for (char32_t c : CodePointView(text)) {
    const bool space = is_white_space_char(c);
    if (!space) {
      if (!in_word && !out.empty()) out += ' ';
      append_utf8(out, c);
    }
    in_word = !space;
  }
  return unicode_lower(out);
}

using EndNumber = NumberReading;
struct Occurrence {
  std::uint32_t page;
  // Height of the segment's leftmost item, which stands for the whole segment when heights are
  // compared across pages.
  float y;
  // Not empty: segment() records an occurrence only when a number opens or closes the segment.
  std::vector<EndNumber> ends;
};

enum class Side : std::uint8_t { Left, Right };
struct PageExtent {
  float left = 0, right = 0;
  float width() const { return right - left; }
  // With text from x 50 to 450 the left zone ends at 150 and the right zone starts at 350; the
  // half between them belongs to neither side.
  float left_zone_end() const { return left + 0.25f * width(); }
  float right_zone_start() const { return right - 0.25f * width(); }
};

struct Analysis {
  std::span<const TextItem> items;
  // Parallel to `items`; an empty entry means that the item holds no margin number.
  std::span<const std::optional<std::uint32_t>> readings;
  Limits limits;
  // Views into the items' own text, so the items must outlive the analysis unchanged.
  std::vector<std::string_view> trimmed;
  PageNumberingFlags flags;
  std::unordered_map<std::string, std::vector<Occurrence>> templates;
  std::vector<std::string> template_order;  // keys in first-seen order, so results never hang on hashing

  bool number(std::size_t i) const { return readings[i].has_value(); }
  // An embedded number that some rule has confirmed counts as evidence again, so the flags are
  // asked for at the moment of the call.
  bool only_embedded(std::size_t i, const std::vector<bool>& confirmed) const {
    return flags.embedded[i] && !confirmed[i];
  }

  // Expects the segment's items from left to right, because its rules read the neighbours as seg[k
  // - 1] and seg[k + 1]. A number may end up both embedded and confirmed; confirmed then wins in
  // furniture_item_flags.
  void segment(std::span<const std::size_t> seg, std::uint32_t page);
  void repeated_templates();
};

void Analysis::segment(std::span<const std::size_t> seg, std::uint32_t page) {
  // Every rule below is about a number item of the segment; most segments (body text) have none.
  if (std::none_of(seg.begin(), seg.end(), [&](std::size_t i) { return number(i); })) return;
  bool letter = false, numeric_expression = false, plain_number = false, any_number = false;
  std::size_t digit_items = 0;
  for (std::size_t i : seg) {
    const std::string_view t = trimmed[i];
    const bool digits = has_digits_without_letters(t);
    if (digits) ++digit_items;
    if (number(i)) {
      any_number = true;
      continue;
    }
    letter = letter || has_letter(t);
    numeric_expression = numeric_expression || (digits && has_other_char(t));
    plain_number = plain_number || only_numeric(t);
  }
  // A row of figures: more than two items pass the digit test and one of them is purely numeric
  // without being a margin number, as a five-digit figure between two page-like numbers would be.
  const bool number_row = digit_items > 2 && plain_number;
  auto& embedded = flags.embedded;
  auto& confirmed = flags.confirmed;
  // Has to come before the return below: dashes are neither letters nor figures, so "-", "3", "-"
  // as three items would leave there unconfirmed.
  if (seg.size() == 3 && trimmed[seg[0]] == "-" && trimmed[seg[2]] == "-" && number(seg[1]))
    for (std::size_t i : seg) confirmed[i] = true;
  // A number standing alone, or beside bare punctuation, stays unembedded, and
  // furniture_item_flags then takes it for a page number.
  if (!any_number || !(letter || numeric_expression || number_row)) return;

  std::string joined, rest;
  for (std::size_t i : seg) {
    if (!joined.empty()) joined += ' ';
    joined += trimmed[i];
    if (!number(i)) {
      if (!rest.empty()) rest += ' ';
      rest += trimmed[i];
    }
  }
  const bool page_number_text = is_page_number_text(joined);

  std::vector<EndNumber> numbers;
  for (std::size_t i : seg)
    if (number(i)) numbers.push_back({i, *readings[i]});
  // Keeps the readings on the first or last item of the segment; a number in the middle of a
  // header is not followed from page to page.
  std::vector<EndNumber> ends = find_entry_with_end_pointer(seg).drain(numbers);
  // At least eight letters or numerals must stand outside the numbers. Short wording such as "Page
  // of" is too common to identify one running header.
  if (!ends.empty() && !rest.empty() && letters_and_numerals(rest) > 7) {
    std::string key;
    for (std::size_t i : seg) {
      if (!key.empty()) key += ' ';
      // Each margin number becomes the same placeholder, so "Annual Report" followed by 12 and by
      // 13 share the key "annual report {number}" and gather as occurrences of one template.
      key += number(i) ? std::string("{number}") : words_key(items[i].text);
    }
    auto [it, fresh] = templates.try_emplace(key);
    if (fresh) template_order.push_back(key);
    it->second.push_back({page, items[seg.front()].y, std::move(ends)});
  }

  for (std::size_t k = 0; k < seg.size(); ++k) {
    const std::size_t i = seg[k];
    if (!number(i)) continue;
    auto wordy = [&](std::size_t j) { return !number(j) && has_other_char(trimmed[j]); };
    const bool prev_wordy = k > 0 && wordy(seg[k - 1]);
    const bool next_wordy = k + 1 < seg.size() && wordy(seg[k + 1]);
    // Four signs of running content: a neighbour with any character besides digits and white
    // space, on either side, a row of figures, or a number too high for the document in a segment
    // with letters. In a document of 50 pages the limit is 200, so a year like 2023 is embedded.
    if (prev_wordy || next_wordy || number_row || (letter && !limits.within(*readings[i]))) embedded[i] = true;
    if (page_number_text) {
      const std::string_view prev = k > 0 ? trimmed[seg[k - 1]] : std::string_view();
      const std::string_view next = k + 1 < seg.size() ? trimmed[seg[k + 1]] : std::string_view();
      // The whole segment reading as a page label is not enough; the number must also sit at the
      // label's own place, so that another number in the same segment is not confirmed with it.
      if (equals_ignoring_ascii_case(prev, "page") || equals_ignoring_ascii_case(next, "of") ||
          (k > 0 && k + 1 < seg.size() && prev == "-" && next == "-"))
        confirmed[i] = true;
    }
  }
  // With the label split over four items, the words and the total are confirmed too, so that
  // "Page", "of" and "12" go along with the 3. The total is tested as plain digits because it need
  // not be a margin number itself.
  if (page_number_text && seg.size() > 3 && equals_ignoring_ascii_case(trimmed[seg[0]], "page") && number(seg[1]) &&
      equals_ignoring_ascii_case(trimmed[seg[2]], "of") && only_ascii_digits(trimmed[seg[3]]))
    for (std::size_t k = 0; k < 4; ++k) confirmed[seg[k]] = true;
}

// A running header or footer: the same words on many pages at one height, its numbers
// rising with the page (by one or two a page).
void Analysis::repeated_templates() {
  for (const std::string& key : template_order) {
    const std::vector<Occurrence>& occurrences = templates[key];
    if (occurrences.size() < limits.min_repeats) continue;
    std::unordered_map<std::uint32_t, bool> pages;
    float lo = std::numeric_limits<float>::infinity(), hi = -lo;
    bool distinct = true;
    for (const Occurrence& o : occurrences) {
      // A second occurrence on the same page rules the template out: a header stands once on a
      // page, while repeated table or body lines may not.
      distinct = distinct && pages.emplace(o.page, true).second;
      lo = std::min(lo, o.y);
      hi = std::max(hi, o.y);
    }
    const std::size_t ends = occurrences.front().ends.size();
    const bool same_ends = std::all_of(occurrences.begin(), occurrences.end(),
                                       [&](const Occurrence& o) { return o.ends.size() == ends; });
    // One occurrence 3 or more away in height rejects the whole template, and unequal end counts
    // would make ends[p] below read past a shorter list.
    if (!distinct || !(hi - lo < kLineTolerance) || !same_ends || ends == 0) continue;
    // Each end position is judged by itself, so a fixed number at one end does not hold back a
    // page number at the other.
    for (std::size_t p = 0; p < ends; ++p) {
      struct Record {
        std::uint32_t page, number;
        std::size_t item;
      };
      std::vector<Record> records;
      for (const Occurrence& o : occurrences) records.push_back({o.page, o.ends[p].number, o.ends[p].item});
      std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.page < b.page; });
      std::unordered_map<std::uint32_t, bool> numbers;
      bool in_limit = true;
      for (const Record& r : records) {
        numbers.emplace(r.number, true);
        in_limit = in_limit && limits.within(r.number);
      }
      std::uint64_t matching = 0;
      for (std::size_t k = 1; k < records.size(); ++k) {
        const std::uint64_t dp = records[k].page - records[k - 1].page;
        // A falling number gives 0 instead of wrapping round. Pages are distinct, so dp is at
        // least 1 and a 0 can match neither dp nor twice dp; a constant number fails the same way.
        const std::uint64_t dn = records[k].number >= records[k - 1].number ? records[k].number - records[k - 1].number : 0;
        if (dn == dp || dn == 2 * dp) ++matching;
      }
      const std::uint64_t count = records.size();
      // Four fifths of the numbers must differ and four fifths of the steps must match, which
      // leaves room for a few misprints or gaps. Ten occurrences need 8 different numbers and 8 of
      // the 9 steps; from page 3 to page 5, a rise of 2 or of 4 matches. A single number over the
      // limit refuses the position.
      if (in_limit && numbers.size() * 5 >= count * 4 && matching * 5 >= (count - 1) * 4)
        for (const Record& r : records) flags.confirmed[r.item] = true;
    }
  }
}

// Sorted y values under a key, searched by bisection for one strictly within 3 of y.
bool any_within(const std::vector<float>& sorted, float y) {
  // Finds the first value above y - 3, the only candidate needed, since later ones lie further up.
  // For y 50 and values 47 and 52 it passes 47 and accepts 52.
  auto it = std::upper_bound(sorted.begin(), sorted.end(), y - kLineTolerance,
                             [](float v, float e) { return total_less(v, e); });
  return it != sorted.end() && *it > y - kLineTolerance && *it < y + kLineTolerance;
}

std::uint64_t pack(std::uint32_t number, Side side) {
  // The side takes the lowest bit, so number and side never collide: 41 gives 82 on the left and
  // 83 on the right.
  return static_cast<std::uint64_t>(number) << 1 | static_cast<std::uint64_t>(side);
}

}  // namespace

namespace {

// The number of a folio set between dashes, as books set them ("- 41 -", "— 41 —"): the text
// between a leading and a trailing dash (hyphen, en or em dash), else the text itself.
std::string_view between_dashes(std::string_view t) {
  auto strip = [](std::string_view& v, bool front) {
    for (std::string_view dash : {"-", "\u2013", "\u2014"}) {
      if (front ? v.starts_with(dash) : v.ends_with(dash)) {
        front ? v.remove_prefix(dash.size()) : v.remove_suffix(dash.size());
        return true;
      }
    }
    return false;
  };
  std::string_view inner = t;
  // Both dashes are required. With only one, the text comes back unchanged, so "-41" keeps its
  // sign and later fails the digit test.
  if (!strip(inner, true) || !strip(inner, false)) return t;
  return trim_white_space(inner);
}

}  // namespace

std::optional<std::uint32_t> margin_page_number(const TextItem& item) {
  if (!item.kind.is_plain_text()) return std::nullopt;
  // Trimmed before the dashes are looked for, because between_dashes tests the very first and last
  // bytes.
  const std::string_view t = between_dashes(trim_white_space(item.text));
  // The size is taken after the dashes are gone, so "- 1234 -" still passes. Four digits also keep
  // the sum below at 9999 or less, far from overflow.
  if (t.empty() || t.size() > 4 || !only_ascii_digits(t)) return std::nullopt;
  // Written as a negation so that a NaN height is refused; exactly 100 and exactly 720 are refused
  // as well.
  if (!(item.y < 100.0f || item.y > 720.0f)) return std::nullopt;
  std::uint32_t n = 0;
  for (char c : t) n = n * 10 + static_cast<std::uint32_t>(c - '0');
  return n;
}

PageNumberingFlags page_numbering_flags(std::span<const TextItem> items,
                                        std::span<const std::optional<std::uint32_t>> readings,
                                        std::uint32_t page_count) {
  // `readings` must have one entry per item, since both lists are indexed with the same positions
  // throughout.
  Analysis a{items, readings, limits_of(page_count), {}, {}, {}, {}};
  a.flags.embedded.assign(items.size(), false);
  a.flags.confirmed.assign(items.size(), false);
  a.trimmed.reserve(items.size());
  for (const TextItem& t : items) a.trimmed.push_back(trim_white_space(t.text));

  // Pages in ascending order so that the templates' occurrences gather the same way each time.
  std::unordered_map<std::uint32_t, std::vector<std::size_t>> by_page;
  std::vector<std::uint32_t> pages;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Items left out here join no segment, so they can neither embed a number beside them nor be
    // confirmed as a label.
    if (!items[i].kind.is_plain_text() || a.trimmed[i].empty()) continue;
    auto [it, fresh] = by_page.try_emplace(items[i].page);
    if (fresh) pages.push_back(items[i].page);
    it->second.push_back(i);
  }
  std::sort(pages.begin(), pages.end());

  for (std::uint32_t page : pages) {
    std::vector<std::size_t>& list = by_page[page];
    stable_sort_small(list, [&](std::size_t l, std::size_t r) {
      const std::int32_t yl = total_order_key(items[l].y), yr = total_order_key(items[r].y);
      if (yl != yr) return yl > yr;
      return total_less(items[l].x, items[r].x);
    });
    std::vector<std::size_t> line;
    auto by_x = [&](std::size_t l, std::size_t r) { return total_less(items[l].x, items[r].x); };
    auto flush = [&] {
      if (line.empty()) return;
      stable_sort_small(line, by_x);
      std::size_t start = 0;
      // The right edge is the furthest reached so far, not that of the last item, so a short item
      // overlapping a long one does not open a false gap.
      float right = items[line[0]].x + items[line[0]].effective_width(), size = items[line[0]].font_size;
      for (std::size_t k = 1; k <= line.size(); ++k) {
        if (k < line.size()) {
          const TextItem& next = items[line[k]];
          // A gap of up to one and a half times the larger font size keeps items together: at size
          // 10, 15 joins and 16 splits. This parts a page number from a header set far away on the
          // same line.
          if (next.x - right <= 1.5f * std::max(size, next.font_size)) {
            right = std::max(right, next.x + next.effective_width());
            size = std::max(size, next.font_size);
            continue;
          }
        }
        a.segment(std::span<const std::size_t>(line).subspan(start, k - start), page);
        if (k < line.size()) {
          start = k;
          right = items[line[k]].x + items[line[k]].effective_width();
          size = items[line[k]].font_size;
        }
      }
      line.clear();
    };
    for (std::size_t i : list) {
      // Measured from the line's first item, not the latest, so a line cannot drift: after 700 and
      // 698, an item at 696 starts a new line. The negated test also makes a NaN height start one.
      if (!line.empty() && !(std::fabs(items[line.front()].y - items[i].y) < kLineTolerance)) flush();
      line.push_back(i);
    }
    flush();
  }
  // Runs once all pages are segmented, because it needs every occurrence of a template, and before
  // the passes below, which use what it confirms as evidence.
  a.repeated_templates();

  auto& embedded = a.flags.embedded;
  auto& confirmed = a.flags.confirmed;
  // Page extents and the number items of each page, for the side tests below.
  std::unordered_map<std::uint32_t, PageExtent> extents;
  std::unordered_map<std::uint32_t, std::vector<std::size_t>> numbers_of;
  std::vector<std::uint32_t> number_pages;
  constexpr float kInf = std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (a.trimmed[i].empty()) continue;
    const TextItem& t = items[i];
    // Starts inverted, so that the first item sets both edges. Items that are not plain text widen
    // the extent too.
    PageExtent& e = extents.try_emplace(t.page, PageExtent{kInf, -kInf}).first->second;
    e.left = std::fmin(e.left, t.x);  // fmin and fmax pass over NaN
    e.right = std::fmax(e.right, t.x + t.effective_width());
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!readings[i]) continue;
    auto [it, fresh] = numbers_of.try_emplace(items[i].page);
    if (fresh) number_pages.push_back(items[i].page);
    it->second.push_back(i);
  }
  std::sort(number_pages.begin(), number_pages.end());
  auto extent_of = [&](std::uint32_t page) -> const PageExtent* {
    auto it = extents.find(page);
    return it == extents.end() ? nullptr : &it->second;
  };
  auto centre = [&](std::size_t i) { return items[i].x + 0.5f * items[i].effective_width(); };
  auto zone = [&](std::size_t i, const PageExtent& e) -> std::optional<Side> {
    const float c = centre(i);
    if (c <= e.left_zone_end()) return Side::Left;
    if (c >= e.right_zone_start()) return Side::Right;
    return std::nullopt;
  };

  // A scanned two-page spread: the number on one side is one off the number on the other side
  // at the same height.
  for (std::uint32_t page : number_pages) {
    const PageExtent* e = extent_of(page);
    if (!e || !(e->width() > 0)) continue;
    // A page number is small against the sheet: at a width of 1000 the font size must be under 25.
    const float size_limit = e->width() / 40.0f;
    auto qualifying = [&](std::size_t i) -> std::optional<Side> {
      if (!(items[i].font_size < size_limit)) return std::nullopt;
      return zone(i, *e);
    };
    // Evidence is gathered in full before the loop that confirms, so a number confirmed there does
    // not vouch for another on the same page.
    std::unordered_map<std::uint64_t, std::vector<float>> recorded;
    for (std::size_t i : numbers_of[page]) {
      if (a.only_embedded(i, confirmed)) continue;
      if (auto side = qualifying(i)) recorded[pack(*readings[i], *side)].push_back(items[i].y);
    }
    for (auto& [key, ys] : recorded) std::stable_sort(ys.begin(), ys.end(), total_less);
    for (std::size_t i : numbers_of[page]) {
      if (!a.only_embedded(i, confirmed)) continue;
      const auto side = qualifying(i);
      if (!side) continue;
      const Side other = *side == Side::Left ? Side::Right : Side::Left;
      const std::uint32_t n = *readings[i];
      auto seen = [&](std::uint32_t m) {
        auto it = recorded.find(pack(m, other));
        return it != recorded.end() && any_within(it->second, items[i].y);
      };
      // An embedded 42 on the left is confirmed by a recorded 43 or 41 on the right within 3 of
      // its height. The guards keep n - 1 and n + 1 from wrapping round at the ends of the range.
      if ((n != 0 && seen(n - 1)) || (n != kMaxU32 && seen(n + 1))) confirmed[i] = true;
    }
  }

  // Numbers that keep one offset from the page number on neighbouring pages and on a page
  // further away, at one height and size.
  const std::vector<bool> confirmed_before = confirmed;
  struct SideKey {
    // Printed number minus page index, signed because front matter can make it negative: 7 printed
    // on page 10 gives -3. It stays constant while the numbering runs on.
    std::int64_t offset;
    Side side;
    bool operator==(const SideKey&) const = default;
  };
  struct PageKey {
    std::uint32_t page;
    SideKey side;
    bool operator==(const PageKey&) const = default;
  };
  // Serves both key types; offset and side are folded into one integer, so offset 4 on the right
  // hashes as 9.
  struct Hash {
    std::size_t operator()(const SideKey& k) const {
      return std::hash<std::int64_t>()(k.offset * 2 + static_cast<std::int64_t>(k.side));
    }
    std::size_t operator()(const PageKey& k) const { return (*this)(k.side) * 1000003u ^ k.page; }
  };
  std::vector<std::optional<Side>> sides(items.size());
  for (std::uint32_t page : number_pages) {
    const PageExtent* e = extent_of(page);
    for (std::size_t i : numbers_of[page]) {
      // Leaves the side empty for large type, and an item without a side takes no further part: at
      // a width of 520 the size may be at most 20.
      if (!e || items[i].font_size * 26.0f > e->width()) continue;
      sides[i] = zone(i, *e);
    }
  }
  std::unordered_map<PageKey, std::vector<std::size_t>, Hash> by_page_side;
  std::unordered_map<SideKey, std::vector<std::size_t>, Hash> by_side;
  auto offset_of = [&](std::size_t i) {
    return static_cast<std::int64_t>(*readings[i]) - static_cast<std::int64_t>(items[i].page);
  };
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!readings[i] || !a.limits.within(*readings[i]) || !sides[i]) continue;
    // Only numbers accepted before this pass serve as evidence. The index is finished before the
    // loop that confirms, so the outcome does not depend on the order of the items.
    if (embedded[i] && !confirmed_before[i]) continue;
    const SideKey k{offset_of(i), *sides[i]};
    by_page_side[PageKey{items[i].page, k}].push_back(i);
    by_side[k].push_back(i);
  }
  for (auto& [key, list] : by_side)
    std::stable_sort(list.begin(), list.end(), [&](std::size_t l, std::size_t r) { return total_less(items[l].y, items[r].y); });
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!readings[i] || !embedded[i] || confirmed[i] || !a.limits.within(*readings[i]) || !sides[i]) continue;
    const TextItem& t = items[i];
    // Looks on the opposite side, as page numbers change sides on facing pages. An embedded 14 at
    // the left of page 10 has offset 4; 13 at the right of page 9 and 19 at the right of page 15
    // confirm it.
    const SideKey key{offset_of(i), *sides[i] == Side::Left ? Side::Right : Side::Left};
    const auto all = by_side.find(key);
    if (all == by_side.end()) continue;
    auto alike = [&](std::size_t j) {
      return std::fabs(items[j].y - t.y) < kLineTolerance && std::fabs(items[j].font_size - t.font_size) < 1.0f;
    };
    std::optional<std::uint32_t> witness;
    for (const bool before : {true, false}) {
      // Page 0 has no page before it and the highest page none after; once the page before has
      // served as witness, the page after is not tried.
      if (witness || (before ? t.page == 0 : t.page == kMaxU32)) continue;
      const std::uint32_t neighbour = before ? t.page - 1 : t.page + 1;
      const auto list = by_page_side.find(PageKey{neighbour, key});
      if (list != by_page_side.end() && std::any_of(list->second.begin(), list->second.end(), alike)) witness = neighbour;
    }
    if (!witness) continue;
    const std::vector<std::size_t>& list = all->second;
    // The list is sorted by height, so the scan starts just above t.y - 3 and stops at t.y + 3
    // without visiting the rest.
    auto it = std::upper_bound(list.begin(), list.end(), t.y - kLineTolerance,
                               [&](float v, std::size_t j) { return total_less(v, items[j].y); });
    for (; it != list.end() && items[*it].y < t.y + kLineTolerance; ++it) {
      const TextItem& o = items[*it];
      // Needs a third page, neither this one nor the witness, so that a chance match between two
      // neighbours is not enough.
      if (o.y > t.y - kLineTolerance && o.page != t.page && o.page != *witness &&
          std::fabs(o.font_size - t.font_size) < 1.0f) {
        confirmed[i] = true;
        break;
      }
    }
  }
  // A member of a local is not moved on return by itself; without std::move both flag lists would
  // be copied.
  return std::move(a.flags);
}

std::vector<bool> gutter_line_number_flags(std::span<const TextItem> items) {
  std::vector<bool> out(items.size());
  struct Number {
    std::size_t index;
    float cx;
    std::uint32_t value;
  };
  std::map<std::uint32_t, std::vector<Number>> numbers;  // by page
  std::map<std::uint32_t, std::vector<std::size_t>> texts;
  for (std::size_t k = 0; k < items.size(); ++k) {
    const TextItem& t = items[k];
    // Rotated items have no place on a line, and a NaN coordinate would break the ordering that
    // the plain < sorts below rely on.
    if (!t.kind.is_plain_text() || t.rotation != 0 || !std::isfinite(t.x) || !std::isfinite(t.y) ||
        !std::isfinite(t.width) || !std::isfinite(t.font_size))
      continue;
    const std::string_view s = trim_white_space(t.text);
    if (s.empty()) continue;
    // Values from 1 to 999. Anything else, "007" included, counts as text that may flank a number.
    if (s.size() <= 3 && only_ascii_digits(s) && s != "0" && s.front() != '0') {
      numbers[t.page].push_back({k, t.x + 0.5f * t.effective_width(), static_cast<std::uint32_t>(std::stoul(std::string(s)))});
    } else {
      texts[t.page].push_back(k);
    }
  }
  std::vector<float> gutters;
  std::vector<std::vector<Number>> weak;
  for (auto& [page, list] : numbers) {
    if (list.size() < 3) continue;
    std::sort(list.begin(), list.end(), [](const Number& a, const Number& b) { return a.cx < b.cx; });
    std::vector<std::size_t>& words = texts[page];
    std::sort(words.begin(), words.end(), [&](std::size_t a, std::size_t b) { return items[a].y < items[b].y; });
    float largest = 0;
    for (std::size_t w : words) largest = std::max(largest, std::fabs(items[w].font_size));
    // Text on the number's line on both sides of it, near enough to be the two columns.
    struct Sides {
      bool left = false, right = false;
    };
    auto sides_of = [&](const TextItem& n, bool close) {
      Sides found;
      bool& left = found.left;
      bool& right = found.right;
      // Wide enough for the largest text on the page, so the bisection skips no item that the
      // finer height test below would accept.
      const float reach = std::max(std::fabs(n.font_size), largest);
      auto from = std::partition_point(words.begin(), words.end(), [&](std::size_t w) { return items[w].y < n.y - reach; });
      for (auto it = from; it != words.end() && items[*it].y <= n.y + reach; ++it) {
        const TextItem& t = items[*it];
        if (std::fabs(t.y - n.y) > std::max(std::fabs(n.font_size), std::fabs(t.font_size))) continue;
        // Set apart on both sides: a footnote's number is followed by its text a space on.
        // Numbers on every fifth line may stand closer: the gutter between justified columns
        // is often little wider than the number.
        const float end = t.x + t.effective_width(), n_end = n.x + n.effective_width();
        // At size 10 the usual distance is 5 and at size 6 it is 4; the close reading asks for 1
        // only.
        const float apart = close ? 1.0f : std::max(4.0f, 0.5f * std::fabs(n.font_size));
        if (end <= n.x - apart && n.x - end < 60) left = true;
        if (t.x >= n_end + apart && t.x - n_end < 60) right = true;
        if (left && right) return found;
      }
      return found;
    };
    for (std::size_t a = 0; a < list.size();) {
      // Groups by the gap to the previous centre, so a group may be wider than 4 in all: 100, 103
      // and 106 form one stack.
      std::size_t b = a + 1;
      while (b < list.size() && list[b].cx - list[b - 1].cx <= 4) ++b;
      if (b - a >= 3) {
        std::vector<Number> stack(list.begin() + a, list.begin() + b);
        std::sort(stack.begin(), stack.end(), [&](const Number& x, const Number& y) {
          return items[x.index].y > items[y.index].y;
        });
        bool growing = true;
        // Values must rise strictly while heights fall strictly. One number out of order, or two
        // at one height, rejects the whole stack.
        for (std::size_t k = 1; k < stack.size() && growing; ++k)
          growing = stack[k].value > stack[k - 1].value && items[stack[k].index].y < items[stack[k - 1].index].y;
        std::size_t flanked_count = 0, beside_text = 0, close_flanked = 0, close_beside = 0;
        bool fifths = true;
        for (const Number& n : stack) {
          const Sides s = sides_of(items[n.index], false);
          flanked_count += s.left && s.right ? 1 : 0;
          beside_text += s.left || s.right ? 1 : 0;
          const Sides c = sides_of(items[n.index], true);
          close_flanked += c.left && c.right ? 1 : 0;
          close_beside += c.left || c.right ? 1 : 0;
          fifths = fifths && n.value % 5 == 0;
        }
        // The close distances count only when every value in the stack is a multiple of 5; other
        // stacks keep the stricter counts.
        if (fifths) flanked_count = close_flanked, beside_text = close_beside;
        // Most, not all: a column may end short of the last number. A page whose second
        // column stops high (the last page of the claims) leaves only the first column
        // beside the lower numbers; numbers on every fifth line still mark the gutter.
        // Numbers on every fifth line go on past a paragraph's short last line and the blank
        // between paragraphs: most of them, not all, stand beside text.
        const bool most_flanked = 3 * flanked_count >= 2 * stack.size();
        // Two thirds in whole numbers, without rounding: a stack of 7 needs 5, as 15 reaches 14
        // and 12 does not.
        const bool mostly_beside = 3 * beside_text >= 2 * stack.size();
        const bool fifth_lines = fifths && flanked_count >= 3 && mostly_beside;
        if (growing && (most_flanked || fifth_lines)) {
          for (const Number& n : stack) out[n.index] = true;
          // Only stacks accepted on their own page are recorded, so weak stacks cannot vouch for
          // one another.
          gutters.push_back(stack.front().cx);
        } else if (growing && fifths && mostly_beside) {
          // Put off until every page is done, because the page that vouches for this stack may
          // come later.
          weak.push_back(std::move(stack));
        }
      }
      a = b;
    }
  }
  // A page whose second column is short (the last of a description) shows too few numbers
  // flanked on both sides; the gutter of the document's other pages vouches for them.
  for (const std::vector<Number>& stack : weak)
    if (std::any_of(gutters.begin(), gutters.end(), [&](float cx) { return std::fabs(cx - stack.front().cx) <= 4; }))
      for (const Number& n : stack) out[n.index] = true;
  return out;
}

std::vector<bool> margin_line_number_flags(std::span<const TextItem> items) {
  std::vector<bool> out(items.size());
  std::map<std::uint32_t, std::vector<std::size_t>> numbers, texts;  // by page
  for (std::size_t k = 0; k < items.size(); ++k) {
    const TextItem& t = items[k];
    if (!t.kind.is_plain_text() || t.rotation != 0 || !std::isfinite(t.x) || !std::isfinite(t.y) ||
        !std::isfinite(t.width))
      continue;
    const std::string_view s = trim_white_space(t.text);
    if (s.empty()) continue;
    // Values from 1 to 99; a longer or zero-led number is treated as text on its line.
    if (s.size() <= 2 && only_ascii_digits(s) && s.front() != '0')
      numbers[t.page].push_back(k);
    else
      texts[t.page].push_back(k);
  }
  for (auto& [page, list] : numbers) {
    if (list.size() < 10) continue;
    std::sort(list.begin(), list.end(), [&](std::size_t a, std::size_t b) { return total_less(items[b].y, items[a].y); });
    // Numbered from 1 down the page, one a line, their right edges in one column.
    std::vector<std::size_t> run;
    for (std::size_t k : list) {
      const auto value = static_cast<std::size_t>(std::stoul(std::string(trim_white_space(items[k].text))));
      // A wrong value ends a run of ten or more and discards a shorter one, which restarts only at
      // 1. A page number 3 above the column is therefore passed over, and one below the last line
      // merely closes the run.
      if (value != run.size() + 1) {
        if (run.size() >= 10) break;
        run.clear();
        if (value != 1) continue;
      }
      run.push_back(k);
    }
    if (run.size() < 10) continue;
    auto right = [&](std::size_t k) { return items[k].x + items[k].effective_width(); };
    std::vector<float> steps;
    bool aligned = true;
    for (std::size_t k = 1; k < run.size(); ++k) {
      steps.push_back(items[run[k - 1]].y - items[run[k]].y);
      // Right edges are compared because 9 and 10 share them when set flush right, while their
      // left edges differ.
      aligned = aligned && std::fabs(right(run[k]) - right(run[0])) <= 8;
    }
    std::vector<float> sorted = steps;
    std::sort(sorted.begin(), sorted.end());
    // The median, so that one odd gap does not shift the measure. A run of ten gives at least nine
    // steps, so the index is valid.
    const float step = sorted[sorted.size() / 2];
    // Each step must lie within 15 percent of the median: for 24, between 20.4 and 27.6. One wider
    // gap rejects the page's run.
    const bool regular = step > 0 && std::all_of(steps.begin(), steps.end(), [&](float s) {
      return std::fabs(s - step) <= 0.15f * step;
    });
    if (!aligned || !regular) continue;
    // Every line's text starts right of its number; some numbered lines are empty, which a
    // table's row numbers never are.
    std::size_t empty = 0;
    bool clear = true;
    for (std::size_t n : run) {
      bool any = false;
      for (std::size_t t : texts[page]) {
        // A quarter of the step either way, 6 for a step of 24, so text set midway between two
        // numbers belongs to neither line.
        if (std::fabs(items[t].y - items[n].y) > 0.25f * step) continue;
        any = true;
        // Text to the left of a number fails this too, so a single item on that side rejects the
        // whole run.
        clear = clear && items[t].x >= right(n) + 8;
      }
      empty += any ? 0 : 1;
    }
    if (clear && empty >= 1)
      for (std::size_t n : run) out[n] = true;
  }
  return out;
}

std::vector<bool> furniture_item_flags(std::span<const TextItem> items, std::uint32_t page_count) {
  // Supplies the running-head pass as a callback, so both overloads share one body and one order
  // of passes.
  return furniture_item_flags(items, page_count, [&] { return running_head_flags(items); });
}

std::vector<bool> furniture_item_flags(std::span<const TextItem> items, std::uint32_t page_count,
                                       const std::function<std::vector<bool>()>& running_flags) {
  std::vector<std::optional<std::uint32_t>> readings;
  readings.reserve(items.size());
  for (const TextItem& t : items) readings.push_back(margin_page_number(t));
  const PageNumberingFlags flags = page_numbering_flags(items, readings, page_count);
  std::vector<bool> out(items.size());
  const std::vector<bool> gutter = gutter_line_number_flags(items);
  const std::vector<bool> margin = margin_line_number_flags(items);
  const std::vector<bool> running = running_flags();
  // The sources are joined by "or", so confirmed outweighs embedded, and an embedded number can
  // still be furniture through another pass. A running list shorter than the items counts as unset
  // for the rest.
  for (std::size_t i = 0; i < items.size(); ++i)
    out[i] = flags.confirmed[i] || (readings[i] && !flags.embedded[i]) || gutter[i] ||
             (i < running.size() && running[i]) || margin[i];
  return out;
}

FurnitureSplit split_page_furniture(std::vector<TextItem> items, std::uint32_t page_count) {
  FurnitureSplit split;
  // Must be made before the list is edited, since the flags are indexed by the items' original
  // positions.
  split.furniture = furniture_item_flags(items, page_count);
  lists::retain_items_by_mask(items, split.furniture, &split.pages);
  split.kept = std::move(items);
  return split;
}

bool outside_rects_and_margin_numbers(std::span<const Box> rects, const TextItem& item) {
  // Tests whether there is a reading, not its value, so a printed 0 is refused as well.
  if (margin_page_number(item)) return false;
  const float cx = item.x + 0.5f * item.width, cy = item.y;
  return std::none_of(rects.begin(), rects.end(), [&](const Box& r) {
    // Edges are inclusive: with x0 at 100, a centre at 98 is inside and one at 97 is outside. A
    // NaN centre fails every comparison and so counts as outside.
    return r.x0 - 2.0f <= cx && cx <= r.x1 + 2.0f && r.y0 - 2.0f <= cy && cy <= r.y1 + 2.0f;
  });
}

}  // namespace pdf_kestrel
