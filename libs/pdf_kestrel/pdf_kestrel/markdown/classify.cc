/*
 * Answers questions about a line's text and fonts by looking at its first characters or at the
 * share of code in it. The list and caption tests try plain prefixes first and then patterns with
 * a number or letter. The bullet rewrite turns typographic bullets into markdown dashes, and the
 * monospace test weighs the font names of a line's items by their character counts. None of the
 * functions keeps state, so they can be called in any order.
 */
#include "pdf_kestrel/markdown/classify.h"

#include <algorithm>
#include <array>

#include "pdf_kestrel/markdown/line_tests.h"
#include "pdf_kestrel/tables/detect_rects/checks.h"
#include "pdf_kestrel/text/code_point_view.h"
#include "pdf_kestrel/text/normalize.h"
#include "pdf_kestrel/text/utf8_text.h"
#include "pdf_kestrel/text/white_space.h"

namespace pdf_kestrel {
namespace {

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

constexpr std::array<std::string_view, 4> kBullets{"\u2022", "\u25CB", "\u25CF", "\u25E6"};

// Three dashes or more, spaced or not, open a rule typed with dashes ("- - - - x" in a
// transcript's caption), not a list item.
bool opens_dash_rule(std::string_view text) {
  // Counting stops at the first character that is neither dash nor blank, so "- - item" yields two
  // and stays a list item.
  std::size_t dashes = 0;
  for (char c : text) {
    if (c == '-') ++dashes;
    else if (c != ' ') break;
  }
  return dashes >= 3;
}

}  // namespace

bool is_list_item_start(std::string_view text) {
  // This has to come before the bullet test, because "- - - x" also begins with a dash and a
  // blank.
  if (opens_dash_rule(trim_white_space_start(text))) return false;
  if (starts_with_bullet_marker(text)) return true;
  const std::string_view t = trim_white_space_start(text);
  // Five characters bound the length of a number: "1234. x" still shows its mark, "12345. x" does
  // not and is refused.
  const CodePointView chars(truncate_chars(t, 5));
  // The digit may stand on either side of the first mark, but everything before that mark must be
  // a digit. ".5 mm" passes with nothing before the mark, "x1." fails on the x.
  bool digit = false, before_all_digits = true, mark = false;
  for (char32_t c : chars) {
    if (is_ascii_digit(c)) digit = true;
    if (!mark && (c == U'.' || c == U')')) mark = true;
    else if (!mark && !is_ascii_digit(c)) before_all_digits = false;
  }
  if (digit && mark && before_all_digits) return true;
  const std::vector<char32_t> head = utf8_code_points(truncate_chars(t, 3));
  if (head.size() >= 2 && is_ascii_letter(head[0]) && (head[1] == U')' || head[1] == U'.')) return true;
  // The middle character is not checked, so "(1)" and "(a)" both pass; "(iv)" fails because its
  // third character is a v.
  return head.size() >= 3 && head[0] == U'(' && head[2] == U')';
}

bool starts_with_caption_word(std::string_view text) {
  static constexpr std::array<std::string_view, 18> kWords{
      "Figura ", "Fig. ",  "Fig ",      "Tabela ", "Source:", "Fonte:", "Source ", "Fonte ", "Note:",
      "Nota:",   "Chart ", "Gr\u00E1fico ", "Graph ", "Diagram ", "Image ", "Imagem ", "Photo ", "Foto "};
  // After trimming, a word in the list that ends in a blank matches only when more text follows
  // it.
  const std::string_view t = trim_white_space(text);
  for (std::string_view w : kWords)
    if (t.starts_with(w)) return true;
  // "Figure" and "Table" are also ordinary words, so what follows must look like a caption number
  // or letter: "Table #4" passes, "Table of contents" does not.
  auto numbered = [](std::string_view s, std::string_view word) {
    if (!s.starts_with(word)) return false;
    const std::string_view rest = trim_white_space_start(s.substr(word.size()));
    return starts_with_caption_lead(rest);
  };
  if (numbered(t, "Figure ") || numbered(t, "Table ")) return true;
  // ASCII text lower-cases byte by byte: its words are compared in place, without a lower-cased
  // copy of a long line.
  if (is_ascii_text(t)) {
    auto starts_folded = [&](std::string_view word) {
      return t.size() >= word.size() && ascii_lower(t.substr(0, word.size())) == word;
    };
    auto numbered_folded = [&](std::string_view word) {
      return starts_folded(word) && starts_with_caption_lead(trim_white_space_start(t.substr(word.size())));
    };
    return numbered_folded("figure ") || numbered_folded("table ") || (t.size() >= 7 && starts_folded("source:"));
  }
  const std::string lower = unicode_lower(t);
  if (numbered(lower, "figure ") || numbered(lower, "table ")) return true;
  return lower.size() >= 7 && lower.starts_with("source:");
}

std::string normalize_bullet_prefix(std::string_view text) {
  const std::string_view t = trim_white_space_start(text);
  // "-" and "*" are not in this list, so "- item" comes back unchanged apart from its leading
  // white space.
  for (std::string_view bullet : kBullets) {
    if (t.starts_with(bullet)) return "- " + std::string(trim_white_space_start(t.substr(bullet.size())));
    // An opener in front of the bullet is kept and moved behind the dash, so its closing mark
    // still has a partner: a bold bullet line becomes "- **Bold item**".
    for (std::string_view opener : {std::string_view("**"), std::string_view("*"), std::string_view("<u>")}) {
      if (t.starts_with(opener) && t.substr(opener.size()).starts_with(bullet))
        return "- " + std::string(opener) +
               std::string(trim_white_space_start(t.substr(opener.size() + bullet.size())));
    }
  }
  return std::string(t);
}

bool is_monospace_font_name(std::string_view name) {
  static constexpr std::array<std::string_view, 14> kWords{
      "courier",     "consolas",  "monaco",    "menlo",       "mono",           "fixed",          "terminal",
      "typewriter",  "source code", "fira code", "jetbrains", "inconsolata", "dejavu sans mono", "liberation mono"};
  const std::string lower = unicode_lower(name);
  // "monotype" contains "mono" and would match the list below, though it names a foundry and not a
  // fixed pitch.
  if (lower.find("monotype") != std::string::npos) return false;
  for (std::string_view w : kWords)
    if (lower.find(w) != std::string::npos) return true;
  return false;
}

bool line_is_monospace(const TextLine& line) {
  std::size_t total = 0, mono = 0;
  for (const TextItem& item : line.items) {
    const std::string_view t = trim_white_space(item.text);
    const std::size_t c = utf8_char_count(t);
    total += c;
    // Skipped items have already been added to the total, so links and underlined text lower the
    // share of code.
    if (item.underline || item.kind.is_link() || t.find("://") != std::string_view::npos ||
        !is_monospace_font_name(item.font))
      continue;
    if (t.size() >= 4 && t.starts_with("www.")) continue;
    mono += c;
  }
  // Whole numbers avoid rounding: 9 of 10 characters gives 90 >= 90 and passes, 8 of 10 gives 80
  // and fails. A line without visible text is never code.
  return total > 0 && 10 * mono >= 9 * total;
}

}  // namespace pdf_kestrel
