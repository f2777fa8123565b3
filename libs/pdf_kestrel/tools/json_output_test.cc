#include "json_output.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace pdfk {
namespace {

// What nlohmann's serializer writes for the same value: the layout pdfk's output has always had.
std::string nlohmann_text(const nlohmann::ordered_json& value, int indent) {
  std::ostringstream out;
  nlohmann::detail::serializer<nlohmann::ordered_json> serializer(
      nlohmann::detail::output_adapter<char>(out), ' ', nlohmann::ordered_json::error_handler_t::replace);
  serializer.dump(value, indent >= 0, false, indent >= 0 ? static_cast<unsigned>(indent) : 0);
  return out.str();
}

std::string string_text(std::string_view text) {
  std::ostringstream out;
  write_json_string(out, text);
  return out.str();
}

TEST(PdfkJsonOutput, StringsReadAsTheSerializerWritesThem) {
  const std::vector<std::string> cases = {
      "",
      "plain words",
      "quote \" and backslash \\ and slash /",
      std::string("nul \0 inside", 12),
      "\x01\x02\x07\b\t\n\v\f\r\x0e\x1b\x1f\x7f",
      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBF \xF4\x8F\xBF\xBF",
      // An escape on each side of an eight-byte block's edge.
      "1234567\"89abcdef\n0123456\\",
      // Invalid: a stray continuation, overlong forms, a surrogate, past U+10FFFF, bytes no
      // sequence starts with, sequences cut short in the middle and at the end.
      "a\x80z",
      "\xC0\x80 \xC1\xBF \xE0\x80\x80 \xE0\x9F\xBF \xF0\x8F\xBF\xBF",
      "\xED\xA0\x80 \xED\xBF\xBF",
      "\xF4\x90\x80\x80 \xF5\x80\x80\x80 \xFF \xFE",
      "\xE2\x82z \xF0\x9F\x98\"",
      "ends cut \xE2\x82",
      "\xC3",
      "valid then \xC3\xA9\xC3 bad \n tail",
  };
  for (const std::string& text : cases)
    EXPECT_EQ(string_text(text), nlohmann_text(nlohmann::ordered_json(text), -1)) << nlohmann_text(text, -1);
}

TEST(PdfkJsonOutput, EveryAsciiByteAtEveryPlaceOfALongStringReadsAsTheSerializerWritesIt) {
  // Plain stretches are passed eight bytes at a time: each byte below 80 at each place of the
  // words and of the tail.
  for (int byte = 0; byte < 0x80; ++byte)
    for (std::size_t at = 0; at < 19; ++at) {
      std::string text(19, 'w');
      text[at] = static_cast<char>(byte);
      EXPECT_EQ(string_text(text), nlohmann_text(nlohmann::ordered_json(text), -1)) << byte << " " << at;
    }
}

TEST(PdfkJsonOutput, EveryByteAfterEveryLeadByteReadsAsTheSerializerReadsIt) {
  // Each byte pair alone and before a third byte of each kind: whether a sequence is whole,
  // cut, or invalid is decided as the serializer's decoder decides it.
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b)
      for (const char* tail : {"", "\x80", "\xBF", "A", "\x90\x80"}) {
        const std::string text = std::string("x") + static_cast<char>(a) + static_cast<char>(b) + tail;
        ASSERT_EQ(string_text(text), nlohmann_text(nlohmann::ordered_json(text), -1))
            << std::hex << a << " " << b << " tail " << std::string(tail).size();
      }
}

// The result as pdfk built it as a JSON value before it wrote the text itself.
nlohmann::ordered_json as_json(const pdf_kestrel::DocumentMarkdown& result) {
  nlohmann::ordered_json j;
  j["pages"] = nlohmann::ordered_json::array();
  for (const auto& p : result.pages) {
    nlohmann::ordered_json page;
    page["markdown"] = p.markdown;
    page["reason"] = p.reason ? nlohmann::ordered_json(*p.reason) : nlohmann::ordered_json(nullptr);
    page["pageIndex"] = p.page_index;
    page["needsOcr"] = p.needs_ocr;
    j["pages"].push_back(std::move(page));
  }
  j["tablePages"] = result.table_pages;
  j["multiColumnPages"] = result.multi_column_pages;
  j["ocrPages"] = result.ocr_pages;
  nlohmann::ordered_json reasons = nlohmann::ordered_json::object();
  for (const auto& [page, list] : result.page_reasons) reasons[std::to_string(page)] = list;
  j["pageReasons"] = reasons;
  j["hasTableOrColumnPages"] = result.has_table_or_column_pages;
  return j;
}

TEST(PdfkJsonOutput, DocumentsKeepTheSerializersLayout) {
  using pdf_kestrel::DocumentMarkdown;
  using pdf_kestrel::PageMarkdown;
  std::vector<DocumentMarkdown> cases(4);
  // [0]: no pages at all, every list empty.
  // [1]: one page of text.
  cases[1].pages = {PageMarkdown{"# Title\n\nBody \"quoted\"\n", std::nullopt, 0, false}};
  // [2]: pages with reasons, lists of several numbers, and a page listed twice.
  cases[2].pages = {PageMarkdown{"", "scanned", 0, true}, PageMarkdown{"a|b\n", std::nullopt, 1, false},
                    PageMarkdown{"bad \xC3 byte", "suspected_garbled_text", 4000000000u, true}};
  cases[2].table_pages = {2};
  cases[2].multi_column_pages = {2, 3, 12};
  cases[2].ocr_pages = {1, 3};
  cases[2].page_reasons = {{1, {"scanned"}}, {3, {"suspected_garbled_text", "unmapped_font"}}, {1, {"again"}}};
  cases[2].has_table_or_column_pages = true;
  // [3]: a reason list that is empty.
  cases[3].pages = {PageMarkdown{"x", std::nullopt, 7, false}};
  cases[3].page_reasons = {{8, {}}};
  for (std::size_t k = 0; k < cases.size(); ++k) {
    std::ostringstream out;
    write_document_json(out, cases[k]);
    EXPECT_EQ(out.str(), nlohmann_text(as_json(cases[k]), 2) + "\n") << k;
  }
}

}  // namespace
}  // namespace pdfk
