/*
 * Decides whether a text is a page number such as "12", "- 12 -" or "Page 4 of 10". The text form
 * tries the accepted shapes in turn; the line form asks it first and then also takes "page" and a
 * number with other words after it. Both ignore outer blanks and ASCII case.
 */
#include "pdf_kestrel/text/page_numbers.h"

#include <string>
#include <string_view>
#include <vector>

#include "pdf_kestrel/text/char_runs.h"
#include "pdf_kestrel/text/normalize.h"
#include "pdf_kestrel/text/white_space.h"

namespace pdf_kestrel {

namespace {

// Runs of blanks give no empty words. The results are views into s, which must outlive them.
std::vector<std::string_view> split_space(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (i < s.size()) {
    while (i < s.size() && space(s[i])) ++i;
    const std::size_t start = i;
    while (i < s.size() && !space(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

}  // namespace

bool is_page_number_text(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  if (t.empty()) return false;
  // "12345" is too long here and matches no later form either.
  if (t.size() <= 4 && all_ascii_digits(t)) return true;
  if (t.size() > 2 && t.front() == '-' && t.back() == '-') {
    if (all_ascii_digits(trim_white_space(t.substr(1, t.size() - 2)))) return true;
  }
  const std::string l = ascii_lower(t);
  if (l.size() > 3 && l.starts_with("page")) {
    // No blank is needed after "page", so "page12" leaves the single word "12".
    const auto w = split_space(std::string_view(l).substr(4));
    if (w.empty()) return true;
    if (w.size() == 1) return w[0] == "of" || all_ascii_digits(w[0]);
    if (w.size() == 2) return w[0] == "of" && all_ascii_digits(w[1]);
    return (all_ascii_digits(w[0]) && w[1] == "of" && all_ascii_digits(w[2])) || (w[0] == "of" && all_ascii_digits(w[1]));
  }
  const auto w = split_space(l);
  return w.size() == 3 && all_ascii_digits(w[0]) && w[1] == "of" && all_ascii_digits(w[2]);
}

bool is_page_number_line(std::string_view text) {
  if (is_page_number_text(text)) return true;
  const std::string l = ascii_lower(trim_white_space(text));
  if (l.size() < 4 || !l.starts_with("page")) return false;
  std::string_view rest = std::string_view(l).substr(4);
  while (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t' || rest[0] == '\n' || rest[0] == '\r')) rest.remove_prefix(1);
  if (rest.empty() || !(rest[0] >= '0' && rest[0] <= '9')) return false;
  std::size_t i = 0;
  while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i;
  // The number must end at a blank or at the end of the line: "Page 7 continued" passes, "page 7a"
  // does not.
  return i == rest.size() || rest[i] == ' ' || rest[i] == '\t' || rest[i] == '\n' || rest[i] == '\r';
}

}  // namespace pdf_kestrel
