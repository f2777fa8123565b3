/*
 * Decides which text lines are headings and at what level, in two stages. analyse_headings reads
 * the whole document once: it sets aside lines that cannot start a sequence, finds the body font
 * and indent, groups heading candidates by visual style, and promotes groups numbered as a
 * hierarchy or laid out like a sidebar. line_heading_level then judges one line by its structure
 * role, its size, a rarity score and, last, those promotions. The stages meet through line
 * indices, so both must see the same lines in the same order. Overused structure levels also pass
 * from the first stage to the second.
 */
#include "pdf_kestrel/markdown/heading.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "pdf_kestrel/float_order.h"
#include "pdf_kestrel/log.h"
#include "pdf_kestrel/markdown/classify.h"
#include "pdf_kestrel/markdown/line_tests.h"
#include "pdf_kestrel/tables/detect_rects/checks.h"
#include "pdf_kestrel/text/char_classes.h"
#include "pdf_kestrel/text/char_runs.h"
#include "pdf_kestrel/text/normalize.h"
#include "pdf_kestrel/text/utf8_text.h"
#include "pdf_kestrel/text/white_space.h"
#include "pdf_kestrel/types.h"

namespace pdf_kestrel {

std::int32_t x_bucket(float x) {
  // The division runs in double, where both limits of int32 are exact, so the comparisons below
  // are exact too. For example, 400 / 24 = 16.67 gives bucket 17.
  const double b = std::round(static_cast<double>(x) / 24.0);
  // Converting NaN or an out-of-range double to an integer is undefined behaviour, and NaN fails
  // both limit tests, so these three exits must stay ahead of the cast.
  if (std::isnan(b)) return 0;
  if (b >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  if (b <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(b);
}

std::string debug_form(const VisualStyle& style) {
  return fmt::format("VisualStyle {{ font: \"{}\", x_bucket: {}, bold: {} }}", style.font, style.x_bucket, style.bold);
}

std::optional<Numbering> heading_numbering(std::string_view word) {
  auto closer = [](char c) { return c == '.' || c == ')' || c == ':'; };
  if (word.empty() || !closer(word.back())) return std::nullopt;
  // Strips the whole run of closers, so "2.)" also leaves "2". A word made only of closers leaves
  // nothing and is no numbering.
  std::string_view stem = word;
  while (!stem.empty() && closer(stem.back())) stem.remove_suffix(1);
  if (stem.empty()) return std::nullopt;
  Numbering decimal;
  bool parsed = true;
  // Reads the stem part by part between dots: "2.1" gives 2, then 1. The first part that is not a
  // 32-bit number ends the loop and drops the decimal reading as a whole.
  for (std::size_t start = 0; parsed;) {
    const std::size_t dot = stem.find('.', start);
    const std::string_view part = stem.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    std::uint64_t value = 0;
    parsed = all_ascii_digits(part);
    for (char c : part) {
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
      // Tested after each digit, so a run of digits reaches at most 4294967295 * 10 + 9 and cannot
      // overflow 64 bits. "4294967296" fails here.
      if (value > std::numeric_limits<std::uint32_t>::max()) parsed = false;
      if (!parsed) break;
    }
    if (parsed) decimal.values.push_back(static_cast<std::uint32_t>(value));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parsed) return decimal;
  // Only a stem that failed as a dotted decimal is tried as a Roman numeral, and it yields a
  // single value: "IV" gives {4}.
  if (const auto roman = roman_numeral_value(stem)) return Numbering{NumberingKind::Roman, {*roman}};
  return std::nullopt;
}

bool is_non_heading_role(const StructRole& role) {
  using R = StandardRole;
  switch (role.kind) {
    case R::BlockQuote: case R::Caption: case R::TOC: case R::TOCI: case R::Index: case R::L: case R::LI:
    case R::Lbl: case R::LBody: case R::Table: case R::TR: case R::TH: case R::TD: case R::THead: case R::TBody:
    case R::TFoot: case R::Quote: case R::Note: case R::Reference: case R::BibEntry: case R::Code: case R::Formula:
    case R::Form:
      return true;
    // A role that is not listed, such as P, does not rule a heading out; the other rules decide.
    default:
      return false;
  }
}

namespace {

// The level of a heading that no size table places: one below the table's sizes.
int default_heading_level(std::span<const float> heading_sizes) {
  // Clamping the count to 1..5 keeps the result in 2..6: no sizes give 2, three give 4 and eight
  // give 6.
  return static_cast<int>(std::min<std::size_t>(std::max<std::size_t>(heading_sizes.size(), 1), 5)) + 1;
}

// A line that passed heading_candidate. The style is the grouping key; the line index leads back
// to the text and later keys the promotion.
struct Candidate {
  VisualStyle style;
  std::optional<Numbering> numbering;
  std::size_t line = 0;
  float size = 0;
  std::uint32_t page = 0;
  bool isolated = false;
};

std::size_t trimmed_chars(const TextItem& item) { return utf8_char_count(trim_white_space(item.text)); }

// Returns nothing only for an empty map: the first key is taken even when its total is 0, and a
// later key must beat the best strictly.
template <class Key>
std::optional<Key> largest_total(const std::map<Key, std::size_t>& totals) {
  std::optional<Key> best;
  std::size_t most = 0;
  for (const auto& [key, total] : totals)  // ascending keys: the smallest wins a tie
    if (!best || total > most) {
      best = key;
      most = total;
    }
  return best;
}

std::string dominant_font(const TextLine& line) {
  std::map<std::string, std::size_t> totals;
  // Counting at least 1 lets an item of nothing but white space still vote for its font.
  for (const TextItem& item : line.items) totals[item.font] += std::max<std::size_t>(1, trimmed_chars(item));
  return largest_total(totals).value_or(std::string());
}

// A word after the number that is itself a dotted number ("see 3.4"): a sentence, not a heading.
bool is_dotted_number_word(std::string_view word) {
  // Surrounding characters are stripped first, so "(3.4)" is tested as "3.4". A year such as
  // "2024" has no dot and does not match.
  auto keep = [](char c) { return (c >= '0' && c <= '9') || c == '.'; };
  while (!word.empty() && !keep(word.front())) word.remove_prefix(1);
  while (!word.empty() && !keep(word.back())) word.remove_suffix(1);
  return !word.empty() && std::all_of(word.begin(), word.end(), keep) && word.find('.') != std::string_view::npos;
}

// The tests in a cheaper order than they are usually told; each only rejects, so the
// order changes no result.
std::optional<Candidate> heading_candidate(const TextLine& line, std::string_view plain, std::size_t index, float base,
                                           const LineSet* isolated) {
  const std::size_t chars = utf8_char_count(plain);
  // The limits count characters, not bytes.
  if (chars < 4 || chars > 140 || plain.ends_with('.') || plain.ends_with(',') || plain.ends_with(';'))
    return std::nullopt;
  const std::vector<std::string_view> words = split_white_space(plain);
  if (words.size() > 12 || !has_letter(plain)) return std::nullopt;
  const auto size = dominant_font_size(line);
  // Written as a negated >= so that a NaN size is rejected as well. With a base of 10 the lower
  // bound is about 7.2, which leaves room for sidebar headings smaller than the body.
  if (!size || !(*size >= 0.72f * base)) return std::nullopt;
  Candidate c;
  if (!words.empty()) c.numbering = heading_numbering(words.front());
  // A numbering implies a first word, so begin() + 1 stays within the vector.
  if (c.numbering && std::any_of(words.begin() + 1, words.end(), is_dotted_number_word)) return std::nullopt;
  const bool bold = is_mostly_bold(line);
  // Without a number or bold, at least half the words must be capitalised: of 5 words, 2 are too
  // few (4 < 5) and 3 are enough.
  if (!c.numbering && !bold && 2 * count_capitalised_words(words) < std::max<std::size_t>(words.size(), 1))
    return std::nullopt;
  // A numbered line skips the list test, since a number with a closer is also how ordered list
  // items begin.
  if (starts_with_bullet_marker(plain) || starts_with_caption_word(plain) || ends_with_leader_page_number(plain) ||
      is_non_heading_line(plain) || (!c.numbering && is_list_item_start(plain)))
    return std::nullopt;
  // front() needs a line with at least one item; analyse_headings skips lines without items before
  // it calls this.
  c.style = {dominant_font(line), x_bucket(line.items.front().x), bold};
  c.line = index;
  c.size = *size;
  c.page = line.page;
  c.isolated = isolated && isolated->contains(index);
  return c;
}

// The word must already be in lower case, as the comparison is exact.
bool is_connector_word(std::string_view lower) {
  static constexpr std::array<std::string_view, 15> kConnectors{"a",  "an", "and", "as", "at", "by",   "for", "from",
                                                                "in", "of", "on",  "or", "the", "to", "with"};
  return std::find(kConnectors.begin(), kConnectors.end(), lower) != kConnectors.end();
}

// Signs that a candidate is a piece of a table, a form or a broken line, not a heading.
bool is_bad_candidate(const Candidate& c, std::span<const TextLine> lines, std::span<const std::string_view> plains,
                      const PageYs& page_ys) {
  const TextLine& line = lines[c.line];
  const std::string_view plain = plains[c.line];
  const std::vector<std::string_view> words = split_white_space(plain);
  if (plain.ends_with('-')) return true;
  // A last word such as "of" means that the phrase goes on in the next line.
  if (!words.empty() && is_connector_word(unicode_lower(words.back()))) return true;
  // One letter followed by a number, such as "B 12", is taken for a cell or a label.
  if (words.size() == 2) {
    const std::vector<char32_t> first = utf8_code_points(words[0]);
    if (first.size() == 1 && is_word_letter(first[0]) && all_ascii_digits(words[1])) return true;
  }
  std::vector<const TextItem*> by_x;
  for (const TextItem& item : line.items) by_x.push_back(&item);
  // Gaps are measured from left to right whatever order the items are stored in. A plain < would
  // not be a valid sort order if an x were NaN.
  std::stable_sort(by_x.begin(), by_x.end(), [](const TextItem* a, const TextItem* b) { return total_less(a->x, b->x); });
  // The gap runs from the right edge of one item to the left edge of the next: an item at 72 that
  // is 100 wide, then one at 200, leaves 28, which counts as separate columns. A negative width
  // counts as 0.
  for (std::size_t k = 1; k < by_x.size(); ++k)
    if (by_x[k]->x - (by_x[k - 1]->x + std::max(by_x[k - 1]->width, 0.0f)) >= 24) return true;
  const float x = line.items.front().x;
  // Looks for another line at the same height that starts 24 or more away, as cells of one row do.
  // The window of 3 only narrows the search; the test against 2 decides.
  for (const auto& [y, k] : lines_between(page_ys, line.page, line.y - 3, line.y + 3)) {
    const TextLine& other = lines[k];
    if (k == c.line || other.items.empty() || !(std::abs(other.y - line.y) <= 2)) continue;
    if (std::abs(other.items.front().x - x) >= 24) return true;
  }
  return false;
}

// Candidates of a numbering hierarchy: a pair of one kind where one numbering is a proper
// prefix of the other ("2." and "2.1."), not on one page less than 3 lines apart. Indexed
// by numbering and by each proper prefix, so every candidate looks at its few partners
// rather than at every other candidate; a partner that is too close is one of at most
// four neighbouring lines, so each look-up ends after a few entries.
std::set<std::size_t> numbering_hierarchy(std::span<const Candidate* const> numbered) {
  // Builds keys such as "D.2.1" or "R.4". The dots keep {2, 1} apart from {21}, and the letter
  // keeps IV apart from 4.
  auto key = [](NumberingKind kind, std::span<const std::uint32_t> values) {
    std::string k(1, kind == NumberingKind::Roman ? 'R' : 'D');
    for (std::uint32_t v : values) k += fmt::format(".{}", v);
    return k;
  };
  // A candidate is stored in exact under its whole numbering and in extended under its proper
  // prefixes: "2.1." goes to exact at D.2.1 and to extended at D.2. Both are complete before the
  // first look-up, so a partner further down the document is found too.
  std::unordered_map<std::string, std::vector<std::size_t>> exact, extended;
  for (std::size_t p = 0; p < numbered.size(); ++p) {
    const Numbering& n = *numbered[p]->numbering;
    exact[key(n.kind, n.values)].push_back(p);
    for (std::size_t len = 1; len < n.values.size(); ++len)
      extended[key(n.kind, std::span(n.values).first(len))].push_back(p);
  }
  auto apart = [&](std::size_t a, std::size_t b) {
    const Candidate& x = *numbered[a];
    const Candidate& y = *numbered[b];
    // The indices are unsigned, so the smaller is subtracted from the larger.
    const std::size_t distance = x.line > y.line ? x.line - y.line : y.line - x.line;
    return x.page != y.page || distance >= 3;
  };
  auto has_partner = [&](const std::unordered_map<std::string, std::vector<std::size_t>>& index, const std::string& k,
                         std::size_t p) {
    const auto it = index.find(k);
    return it != index.end() && std::any_of(it->second.begin(), it->second.end(), [&](std::size_t q) { return apart(p, q); });
  };
  std::set<std::size_t> members;
  for (std::size_t p = 0; p < numbered.size(); ++p) {
    const Numbering& n = *numbered[p]->numbering;
    // Longer partners are found through extended, shorter ones through exact: "2." meets "2.1." in
    // extended at D.2, and "2.1." meets "2." in exact at D.2, so both become members.
    bool found = has_partner(extended, key(n.kind, n.values), p);
    for (std::size_t len = 1; !found && len < n.values.size(); ++len)
      found = has_partner(exact, key(n.kind, std::span(n.values).first(len)), p);
    if (found) members.insert(numbered[p]->line);
  }
  return members;
}

}  // namespace

// The order of the steps matters: exclusions must be known before candidates are collected, and
// the body font and bucket before groups are compared with them.
HeadingAnalysis analyse_headings(const HeadingAnalysisInputs& in) {
  const auto log = logger(kMarkdownHeadingLog);
  HeadingAnalysis out;
  const std::span<const TextLine> lines = in.lines;
  const float base = in.base;

  // Lines that never start a sequence: chart text and lines of non-heading roles.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const TextLine& line = lines[i];
    if (in.chart_regions) {
      const auto regions = in.chart_regions->find(line.page);
      if (regions != in.chart_regions->end() && !regions->second.empty() &&
          std::any_of(line.items.begin(), line.items.end(),
                      [&](const TextItem& item) { return item_in_figure_region(item, regions->second); }))
        out.excluded.insert(i);
    }
    if (in.struct_marks)
      if (const StructRole* role = structure_role_of_line(line, *in.struct_marks); role && is_non_heading_role(*role))
        out.excluded.insert(i);
  }

  // Views of the lines' trimmed texts; a line rendered for its text holds it in `held`, which
  // is sized once so that no view moves.
  std::vector<std::string> held(lines.size());
  std::vector<std::string_view> plains;
  plains.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) plains.push_back(lines[i].trimmed_text_in(held[i]));
  std::map<std::string, std::size_t> fonts;
  std::map<std::int32_t, std::size_t> buckets;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const TextLine& line = lines[i];
    // Non-bold items vote for the body font and lines that are not mostly bold for the body
    // indent, weighted by characters, so bold headings shift neither. Excluded lines still vote.
    for (const TextItem& item : line.items)
      if (!item.bold) fonts[item.font] += trimmed_chars(item);
    if (!line.items.empty() && !is_mostly_bold(line)) buckets[x_bucket(line.items.front().x)] += utf8_char_count(plains[i]);
  }
  out.body_font = largest_total(fonts);
  out.body_x_bucket = largest_total(buckets);

  std::vector<Candidate> candidates;
  std::size_t with_items = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (out.excluded.contains(i)) {
      if (log->should_log(spdlog::level::trace))
        log->trace("heading sequence excludes line {}: {}", i, plains[i]);
      continue;
    }
    if (lines[i].items.empty()) continue;
    // Excluded and empty lines are left out of this count, and so out of the limits derived from
    // it.
    ++with_items;
    if (auto c = heading_candidate(lines[i], plains[i], i, base, in.isolated)) {
      // The level is checked first so that debug_form builds no string when tracing is off.
      if (log->should_log(spdlog::level::trace))
        log->trace("heading sequence candidate {}: page={} style={} size={:.1f} isolated={} text={}", i, c->page,
                   debug_form(c->style), c->size, c->isolated, plains[i]);
      candidates.push_back(std::move(*c));
    }
  }
  log->debug("heading sequence: {} lines, {} candidates, {} excluded", lines.size(), candidates.size(),
             out.excluded.size());

  const std::size_t n = with_items;
  // Whole-number form of "more than 20 percent": 2 candidates in 12 lines give 200 against 240 and
  // are not many; 3 give 300 and are.
  const bool many = candidates.size() * 100 > n * 20;
  // A style used by more than a fifth of the lines is too common for headings, but short documents
  // still allow 4: 12 lines give 4, 100 lines give 20.
  const std::size_t limit = std::max<std::size_t>(4, n / 5);
  std::map<VisualStyle, std::size_t> group_of;
  std::vector<std::vector<const Candidate*>> groups;
  // Members stay in rising line order, which the unsigned subtraction in the sidebar test needs.
  // The pointers hold because candidates no longer grows.
  for (const Candidate& c : candidates) {
    const auto [it, added] = group_of.try_emplace(c.style, groups.size());
    if (added) groups.emplace_back();
    groups[it->second].push_back(&c);
  }
  const int default_level = default_heading_level(in.heading_sizes);
  std::optional<PageYs> page_ys;
  for (const auto& group : groups) {
    if (group.size() < 2 || group.size() > limit) continue;
    const VisualStyle& style = group.front()->style;
    // Blocks the sidebar route only; the numbering route does not read it.
    const bool blocked = !style.bold || many || (out.body_font && *out.body_font == style.font);
    std::vector<const Candidate*> numbered;
    for (const Candidate* c : group)
      if (c->numbering && (c->size >= 1.05f * base || (style.bold && (!out.body_font || style.font != *out.body_font))))
        numbered.push_back(c);
    const std::set<std::size_t> hierarchy = numbering_hierarchy(numbered);

    float smallest = std::numeric_limits<float>::infinity(), largest = -std::numeric_limits<float>::infinity();
    std::set<std::string> texts;
    for (const Candidate* c : group) {
      smallest = std::min(smallest, c->size);
      largest = std::max(largest, c->size);
      texts.insert(unicode_lower(plains[c->line]));
    }
    const float span = largest - smallest;
    bool try_sidebar = false;
    // Sizes that spread by 0.4 or more go straight to the sidebar tests, while one text repeated
    // at a single size is dropped. A group of one size with differing texts is checked by
    // is_bad_candidate, and one bad member rejects the sidebar route for the whole group.
    if (span >= 0.4f || texts.size() < 2) {
      try_sidebar = !blocked && span >= 0.4f;
    } else if (!blocked) {
      // Built at most once, when the first group needs it.
      if (!page_ys) page_ys = lines_by_page_and_y(lines);
      try_sidebar = std::none_of(group.begin(), group.end(),
                                 [&](const Candidate* c) { return is_bad_candidate(*c, lines, plains, *page_ys); });
    }
    bool sidebar = false;
    if (try_sidebar) {
      // Widened to 64 bits because buckets saturate at the int32 limits, where their difference
      // could overflow. Without a body bucket there is no indent to compare with, so there is no
      // sidebar.
      sidebar = out.body_x_bucket && std::abs(static_cast<std::int64_t>(style.x_bucket) - *out.body_x_bucket) >= 4;
      for (std::size_t k = 0; sidebar && k < group.size(); ++k) {
        // The group stands or falls as one. With a base of 10 a size of 9 passes and 10 does not,
        // and each member must come at least 4 lines after the one before it.
        sidebar = group[k]->page == group.front()->page && group[k]->size < 0.95f * base &&
                  (k == 0 || group[k]->line - group[k - 1]->line >= 4);
      }
    }
    for (const Candidate* c : group) {
      const bool numbered_member = hierarchy.contains(c->line);
      if (!numbered_member && !sidebar) continue;
      int level = default_level;
      // The depth of the number gives the level: "2." is 1 and "2.1." is 2, capped at 6. A sidebar
      // line without a number takes the level of its size, or else the default.
      if (c->numbering) {
        level = static_cast<int>(std::clamp<std::size_t>(c->numbering->values.size(), 1, 6));
      } else if (const auto sized = heading_level_for_size(in.heading_sizes, style.bold, c->size, base)) {
        level = *sized;
      }
      out.promoted[c->line] = level;
      log->debug("heading sequence promotes line {} via {} {}", c->line,
                 numbered_member ? "numbering hierarchy" : "sidebar style", plains[c->line]);
    }
  }

  if (in.struct_marks) {
    std::size_t typed = 0;
    std::map<int, std::size_t> per_level;
    for (const TextLine& line : lines) {
      if (structure_role_of_line(line, *in.struct_marks)) ++typed;
      if (const auto level = structure_heading_level(line, in.struct_marks)) ++per_level[*level];
    }
    // With fewer than 20 lines that carry a role, a share says too little. Of 20 such lines, 5 at
    // one level (0.25) suppress it and 3 (0.15) do not.
    if (typed >= 20)
      for (const auto& [level, count] : per_level)
        if (static_cast<double>(count) / static_cast<double>(typed) > 0.15) {
          out.suppressed_levels.insert(static_cast<std::uint64_t>(level));
          logger(kMarkdownConvertLog)
              ->debug("struct heading H{} overused: {}/{} lines ({:.0f}%), suppressing", level, count, typed,
                      100.0 * static_cast<double>(count) / static_cast<double>(typed));
        }
  }
  return out;
}

std::optional<int> line_heading_level(std::size_t index, const TextLine& line, const StructRole* role,
                                      std::string_view plain, const HeadingLineState& state,
                                      const HeadingRuleContext& ctx) {
  const HeadingAnalysis* analysis = ctx.analysis;
  // The structure tree is asked before the options and vetoes, so it works with detection off. A
  // suppressed level does not end the search; the line goes on to the rules below.
  if (const auto level = structure_heading_level(line, ctx.struct_marks))
    if (!analysis || !analysis->suppressed_levels.contains(static_cast<std::uint64_t>(*level))) return level;
  if (!ctx.options || !ctx.options->detect_headings) return std::nullopt;
  if ((role && is_non_heading_role(*role)) || state.code_line) return std::nullopt;
  auto in = [index](const LineSet* set) { return set && set->contains(index); };
  if (in(ctx.quotations)) return std::nullopt;
  const float x = line.items.empty() ? 0.0f : line.items.front().x;
  // Text that continues a list item is no heading: for list_x 70, x lies between 65 and 120 and
  // the gap between 0 and the threshold. A line that starts an item of its own goes on to the
  // later tests.
  if (state.in_list && !line.items.empty() && state.list_x && *state.list_x - 5 <= x && x <= *state.list_x + 50 &&
      0 <= state.gap && state.gap <= ctx.threshold && !is_list_item_start(plain))
    return std::nullopt;
  const std::size_t words = count_white_space_words(plain, 15);
  // size() counts bytes, so three ASCII letters are too short, while two characters of two bytes
  // each are long enough.
  if (plain.size() <= 3 || words > 15 || starts_with_bullet_marker(plain) || ends_with_leader_page_number(plain) ||
      is_non_heading_line(plain))
    return std::nullopt;
  if (state.contents_page && *state.contents_page == line.page) return std::nullopt;

  // The first item's size stands for the line here, whereas candidates use the dominant size.
  const float size = line.items.empty() ? ctx.base : line.items.front().font_size;
  if (const auto level = heading_level_for_size(ctx.heading_sizes, is_mostly_bold(line), size, ctx.base)) return level;
  const int default_level = default_heading_level(ctx.heading_sizes);
  if (size >= 0.95f * ctx.base && !in(ctx.long_runs) && ctx.histogram) {
    const float score = size_rarity(*ctx.histogram, size);
    const bool isolated = in(ctx.isolated);
    const bool all_bold = !line.items.empty() &&
                          std::all_of(line.items.begin(), line.items.end(), [](const TextItem& t) { return t.bold; });
    const float open = state.paragraph_open ? 0.0f : 0.2f, alone = isolated ? 0.3f : 0.0f;
    if (!all_bold) {
      // A size found on 1 line in 100 scores 0.99, so with no paragraph open v is 0.495 + 0.2 =
      // 0.695.
      const float v = 0.5f * score + open + alone;
      if ((isolated || (words <= 8 && score >= 0.97f)) && words >= 2 && v >= 0.5f && !state.paragraph_open)
        return default_level;
    } else {
      // Bold and a closed paragraph give 0.5 before rarity adds anything. A prefix such as "2.1"
      // is enough by itself, even while a paragraph is open.
      const float v = 0.5f * score + 0.3f + open + alone;
      if (has_multi_level_number_prefix(plain) || (v >= 0.5f && !state.paragraph_open)) return default_level;
    }
  }
  // Read last, so the vetoes above can still refuse a promoted line, and a level from size or
  // score wins over the promoted one.
  if (analysis)
    if (const auto it = analysis->promoted.find(index); it != analysis->promoted.end()) return it->second;
  return std::nullopt;
}

}  // namespace pdf_kestrel
