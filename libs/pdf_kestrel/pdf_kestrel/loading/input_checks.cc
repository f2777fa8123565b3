/*
 * Judges raw bytes without parsing a document, and builds patched copies of damaged input.
 * Sniffing asks the header search first, then looks for a body whose header was lost, and only
 * after that names another format. The completion functions leave their input alone and return a
 * new buffer or nothing; the candidate list drops repeats.
 */
#include "pdf_kestrel/loading/input_checks.h"

#include <algorithm>
#include <cctype>

namespace pdf_kestrel {

std::optional<std::size_t> has_pdf_header(ByteView bytes) {
  if (bytes.size() < 5) return std::nullopt;
  const std::size_t window = std::min<std::size_t>(bytes.size(), 1033);
  // The last 4 positions cannot hold the five-byte tag; the size check above keeps this from
  // wrapping. A tag at 1023 still has its version and line end inside the 1033-byte window.
  const std::size_t starts = std::min<std::size_t>(window - 4, 1024);
  std::optional<std::size_t> chosen;
  int chosen_score = 0;
  static constexpr std::string_view kMagic = "%PDF-";
  for (std::size_t p = 0; p < starts; ++p) {
    if (p + kMagic.size() > window || as_text(bytes.subspan(p, kMagic.size())) != kMagic) continue;
    const std::size_t v = p + kMagic.size();
    const bool at_line_start = p == 0 || bytes[p - 1] == '\r' || bytes[p - 1] == '\n';
    // A tag at a line start with a version such as "1.4" and then a line end, or the window's end,
    // wins at once over earlier, weaker matches.
    if (at_line_start && v + 3 <= window && is_digit(bytes[v]) && bytes[v + 1] == '.' && is_digit(bytes[v + 2]) &&
        (v + 3 >= window || bytes[v + 3] == '\r' || bytes[v + 3] == '\n')) {
      return p;
    }
    // Lower is better: 1 for a digit after the tag, 2 otherwise. The strict comparison below keeps
    // the earlier of equals.
    const int score = (v < window && is_digit(bytes[v])) ? 1 : 2;
    if (!chosen || score < chosen_score) {
      chosen = p;
      chosen_score = score;
    }
  }
  return chosen;
}

namespace {

bool starts_with_nocase(ByteView rest, std::string_view prefix) {
  if (rest.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    // The cast matters because tolower is undefined for negative char values.
    if (std::tolower(rest[i]) != std::tolower(static_cast<unsigned char>(prefix[i]))) return false;
  }
  return true;
}

bool starts_with(ByteView b, std::initializer_list<std::uint8_t> sig) {
  if (b.size() < sig.size()) return false;
  return std::equal(sig.begin(), sig.end(), b.begin());
}

}  // namespace

namespace {

// "N G obj" at the start: a PDF body whose "%PDF-" line was lost, which readers still open.
bool opens_with_object_header(ByteView rest) {
  std::size_t p = 0;
  // One round for each of the two numbers. An eleventh digit stops the digit loop, is not white
  // space, and so fails the round.
  for (int field = 0; field < 2; ++field) {
    const std::size_t from = p;
    while (p < rest.size() && rest[p] >= '0' && rest[p] <= '9' && p - from < 10) ++p;
    if (p == from) return false;
    const std::size_t digits_end = p;
    while (p < rest.size() && is_file_space(rest[p])) ++p;
    if (p == digits_end) return false;
  }
  return as_text(rest.subspan(p)).starts_with("obj");
}

// Past the comment lines that open the text (the binary comment "%\xE2\xE3\xCF\xD3" writers put
// after the header, which stays when the header line is lost) and the white space between them.
ByteView after_comment_lines(ByteView rest) {
  while (!rest.empty() && rest.front() == '%') {
    std::size_t end = 0;
    while (end < rest.size() && rest[end] != '\n' && rest[end] != '\r') ++end;
    rest = rest.subspan(end);
    while (!rest.empty() && is_file_space(rest.front())) rest = rest.subspan(1);
  }
  return rest;
}

}  // namespace

std::optional<std::string> sniff_non_pdf_input(ByteView bytes) {
  if (has_pdf_header(bytes)) return std::nullopt;
  if (bytes.empty()) return "file is empty";
  ByteView rest = bytes;
  if (starts_with(rest, {0xEF, 0xBB, 0xBF})) rest = rest.subspan(3);
  while (!rest.empty() && is_file_space(rest.front())) rest = rest.subspan(1);
  // Must precede the format guesses, since a body without its header would otherwise be called
  // plain text.
  if (opens_with_object_header(after_comment_lines(rest))) return std::nullopt;
  // Tested before the general '<' rule, which would report these as XML.
  for (std::string_view tag : {"<!doctype html", "<html", "<head", "<body"}) {
    if (starts_with_nocase(rest, tag)) return "file appears to be HTML";
  }
  if (starts_with_nocase(rest, "<?xml")) return "file appears to be XML";
  if (!rest.empty() && rest[0] == '<' && !(rest.size() >= 2 && rest[1] == '%')) return "file appears to be XML";
  if (!rest.empty() && (rest[0] == '{' || rest[0] == '[')) return "file appears to be JSON";
  // Binary signatures are matched against the untouched input, not the trimmed `rest`.
  if (starts_with(bytes, {0x89, 0x50, 0x4E, 0x47})) return "file appears to be a PNG image";
  if (starts_with(bytes, {0xFF, 0xD8, 0xFF})) return "file appears to be a JPEG image";
  if (starts_with(bytes, {0x50, 0x4B, 0x03, 0x04})) return "file appears to be a ZIP archive (possibly an Office document)";
  const std::size_t n = std::min<std::size_t>(bytes.size(), 512);
  std::size_t printable = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if ((bytes[i] >= 0x21 && bytes[i] <= 0x7E) || is_file_space(bytes[i])) ++printable;
  }
  // For a full 512-byte sample the bound is 384: 384 printable bytes are not enough, 385 are.
  // Bytes above 0x7E do not count as printable unless they are white space.
  if (printable > (3 * n) / 4) return "file appears to be plain text";
  return "file is not a PDF";
}

void push_repair_candidate(std::vector<Bytes>& candidates, std::optional<Bytes> candidate, ByteView input) {
  if (!candidate) return;
  // A candidate equal to the input would only repeat a load of the same bytes.
  if (std::ranges::equal(*candidate, input)) return;
  for (const Bytes& kept : candidates) {
    if (kept == *candidate) return;
  }
  candidates.push_back(std::move(*candidate));
}

std::optional<Bytes> eof_completion_candidate(ByteView input) {
  const std::size_t tail = std::min<std::size_t>(input.size(), 1024);
  // A complete marker anywhere in the last 1024 bytes leaves nothing to finish.
  if (find_bytes(input.subspan(input.size() - tail), "%%EOF") != std::string_view::npos) return std::nullopt;
  std::size_t end = input.size();
  while (end > 0 && is_file_space(input[end - 1])) --end;
  if (end < 4 || as_text(input.subspan(end - 4, 4)) != "%%EO") return std::nullopt;
  // Trailing white space is cut so that the F lands directly after "%%EO".
  Bytes out(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(end));
  out.push_back('F');
  out.push_back('\n');
  return out;
}

namespace {

// "xref" at `p` followed by white space, digits, white space, digits, then white space or the end.
bool xref_keyword_with_subsection(ByteView b, std::size_t p) {
  std::size_t i = p + 4;
  // Each round takes white space and then digits, as in " 0 2"; either one missing rejects the
  // keyword.
  for (int group = 0; group < 2; ++group) {
    const std::size_t ws = i;
    while (i < b.size() && is_file_space(b[i])) ++i;
    if (i == ws) return false;
    const std::size_t digits = i;
    while (i < b.size() && is_digit(b[i])) ++i;
    if (i == digits) return false;
  }
  return i == b.size() || is_file_space(b[i]);
}

}  // namespace

std::optional<Bytes> startxref_completion_candidate(ByteView input) {
  if (input.size() < 4) return std::nullopt;
  std::size_t before = input.size();
  while (true) {
    // Searches backwards, each time starting below the last rejected match, so the last usable
    // table wins.
    const std::size_t p = rfind_bytes(input, "xref", before == 0 ? 0 : before - 1);
    if (p == std::string_view::npos || p >= before) return std::nullopt;
    // The white space test rejects the "xref" inside "startxref", which follows a 't'.
    if ((p == 0 || is_file_space(input[p - 1])) && xref_keyword_with_subsection(input, p)) {
      Bytes out(input.begin(), input.end());
      if (out.empty() || out.back() != '\n') out.push_back('\n');
      // Text is only appended, so `p` is still the table's offset in the new buffer.
      const std::string suffix = "\nstartxref\n" + std::to_string(p) + "\n%%EOF\n";
      out.insert(out.end(), suffix.begin(), suffix.end());
      return out;
    }
    if (p == 0) return std::nullopt;
    before = p;
  }
}

}  // namespace pdf_kestrel
