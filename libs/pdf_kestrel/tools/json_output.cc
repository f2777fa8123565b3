#include "json_output.h"

#include "pdf_kestrel/text/utf8_text.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace pdfk {

namespace {

// The bytes JSON escapes: quotes, backslashes and controls below 0x20 (DEL stays as it is).
constexpr bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// Where the first eight-byte word from `at` that may hold a byte to escape starts (or the tail
// shorter than a word): a word whose bytes are all from 20 up and neither '"' nor '\\' is passed
// whole. The borrow tests see a byte below 20, and a zero byte of the differences, exactly when
// the word has one.
std::size_t next_escape_word(std::string_view text, std::size_t at) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  auto has_below = [&](std::uint64_t word, unsigned char n) { return ((word - kOnes * n) & ~word & kHighs) != 0; };
  for (; at + 8 <= text.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, 8);
    if (has_below(word, 0x20) || has_below(word ^ (kOnes * '"'), 1) || has_below(word ^ (kOnes * '\\'), 1)) break;
  }
  return at;
}

void write_escape(std::ostream& out, unsigned char c) {
  switch (c) {
    case '\b': out.write("\\b", 2); return;
    case '\t': out.write("\\t", 2); return;
    case '\n': out.write("\\n", 2); return;
    case '\f': out.write("\\f", 2); return;
    case '\r': out.write("\\r", 2); return;
    case '"': out.write("\\\"", 2); return;
    case '\\': out.write("\\\\", 2); return;
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      const char escaped[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.write(escaped, 6);
    }
  }
}

void write_indent(std::ostream& out, int indent) {
  for (int i = 0; i < indent; ++i) out.put(' ');
}

void write_key(std::ostream& out, int indent, std::string_view key) {
  write_indent(out, indent);
  write_json_string(out, key);
  out.write(": ", 2);
}

// Digits alone, whatever locale the stream carries, as the serializer writes them.
void write_number(std::ostream& out, std::uint64_t n) {
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.write(digits, end - digits);
}

template <typename List, typename Write>
void write_array(std::ostream& out, int indent, const List& list, Write&& write_element) {
  if (list.empty()) {
    out.write("[]", 2);
    return;
  }
  out.write("[\n", 2);
  bool first = true;
  for (const auto& element : list) {
    if (!first) out.write(",\n", 2);
    first = false;
    write_indent(out, indent + 2);
    write_element(element, indent + 2);
  }
  out.put('\n');
  write_indent(out, indent);
  out.put(']');
}

}  // namespace

void write_json_string(std::ostream& out, std::string_view text) {
  if (!pdf_kestrel::is_valid_utf8(text)) {
    nlohmann::detail::serializer<nlohmann::ordered_json> serializer(
        nlohmann::detail::output_adapter<char>(out), ' ', nlohmann::ordered_json::error_handler_t::replace);
    serializer.dump(nlohmann::ordered_json(std::string(text)), false, false, 0);
    return;
  }
  out.put('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    i = next_escape_word(text, i);
    if (i >= text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (!needs_escape(c)) continue;
    out.write(text.data() + run, static_cast<std::streamsize>(i - run));
    write_escape(out, c);
    run = i + 1;
  }
  out.write(text.data() + run, static_cast<std::streamsize>(text.size() - run));
  out.put('"');
}

void write_document_json(std::ostream& out, const pdf_kestrel::DocumentMarkdown& result) {
  auto numbers = [&](const std::vector<std::uint32_t>& list, int indent) {
    write_array(out, indent, list, [&](std::uint32_t n, int) { write_number(out, n); });
  };
  out.write("{\n", 2);
  write_key(out, 2, "pages");
  write_array(out, 2, result.pages, [&](const pdf_kestrel::PageMarkdown& page, int indent) {
    out.write("{\n", 2);
    write_key(out, indent + 2, "markdown");
    write_json_string(out, page.markdown);
    out.write(",\n", 2);
    write_key(out, indent + 2, "reason");
    if (page.reason) write_json_string(out, *page.reason);
    else out.write("null", 4);
    out.write(",\n", 2);
    write_key(out, indent + 2, "pageIndex");
    write_number(out, page.page_index);
    out.write(",\n", 2);
    write_key(out, indent + 2, "needsOcr");
    out << (page.needs_ocr ? "true" : "false");
    out.put('\n');
    write_indent(out, indent);
    out.put('}');
  });
  out.write(",\n", 2);
  write_key(out, 2, "tablePages");
  numbers(result.table_pages, 2);
  out.write(",\n", 2);
  write_key(out, 2, "multiColumnPages");
  numbers(result.multi_column_pages, 2);
  out.write(",\n", 2);
  write_key(out, 2, "ocrPages");
  numbers(result.ocr_pages, 2);
  out.write(",\n", 2);
  write_key(out, 2, "pageReasons");
  // An object keyed by page number, in the result's order; a page listed twice keeps its first
  // place and its last list, as a JSON object assigned in that order does.
  std::vector<std::pair<std::string, const std::vector<std::string>*>> reasons;
  std::unordered_map<std::uint32_t, std::size_t> placed;
  for (const auto& [page, list] : result.page_reasons) {
    const auto [it, added] = placed.emplace(page, reasons.size());
    if (added) reasons.emplace_back(std::to_string(page), &list);
    else reasons[it->second].second = &list;
  }
  if (reasons.empty()) {
    out.write("{}", 2);
  } else {
    out.write("{\n", 2);
    for (std::size_t r = 0; r < reasons.size(); ++r) {
      if (r > 0) out.write(",\n", 2);
      write_key(out, 4, reasons[r].first);
      write_array(out, 4, *reasons[r].second, [&](const std::string& reason, int) { write_json_string(out, reason); });
    }
    out.put('\n');
    write_indent(out, 2);
    out.put('}');
  }
  out.write(",\n", 2);
  write_key(out, 2, "hasTableOrColumnPages");
  out << (result.has_table_or_column_pages ? "true" : "false");
  out.write("\n}\n", 3);
}

}  // namespace pdfk
