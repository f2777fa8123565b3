#include "pdf_kestrel/loading/input_checks.h"

#include <gtest/gtest.h>

#include <string>

namespace pdf_kestrel {
namespace {

std::optional<std::size_t> header(std::string_view s) { return has_pdf_header(as_bytes(s)); }

TEST(HeaderSearch, PicksTheBestOccurrence) {
  EXPECT_EQ(header("%PDF-1.4\n1 0 obj"), 0u);
  // Not at a line start, then a well-formed one after CR.
  EXPECT_EQ(header("xx%PDF-1.4 junk\r%PDF-2.0\nrest"), 16u);
  // A lone header followed by a letter still counts.
  EXPECT_EQ(header(std::string(30, 'j') + "%PDF-x"), 30u);
  // Digit-after scores better than letter-after; equal scores keep the earlier one.
  EXPECT_EQ(header("a%PDF-x b%PDF-1 c%PDF-2"), 9u);
  EXPECT_FALSE(header("%PDF"));
  EXPECT_FALSE(header(""));
  // Only the first 1024 start positions are searched.
  EXPECT_FALSE(header(std::string(1024, ' ') + "%PDF-1.4\n"));
  EXPECT_EQ(header(std::string(1023, ' ') + "%PDF-1.4\n"), 1023u);
}

TEST(InputSniffing, NamesWhatTheInputIs) {
  struct Case {
    std::string input;
    std::optional<std::string> text;
  };
  std::string printable_384(512, '\x01');
  for (int i = 0; i < 384; ++i) printable_384[i] = 'a';
  std::string printable_385 = printable_384;
  printable_385[384] = 'a';
  const Case cases[] = {
      {"%PDF-1.7\n", std::nullopt},
      {"", "file is empty"},
      {"\xEF\xBB\xBF  <HTML><body>", "file appears to be HTML"},
      {"<!DOCTYPE html>", "file appears to be HTML"},
      {"\t<head>", "file appears to be HTML"},
      {"<?xml version=\"1.0\"?>", "file appears to be XML"},
      {"<svg/>", "file appears to be XML"},
      {"<% not xml %>", "file appears to be plain text"},
      {"[1,2]", "file appears to be JSON"},
      {"{\"a\":1}", "file appears to be JSON"},
      {std::string("\x89PNG\r\n\x1a\n", 8), "file appears to be a PNG image"},
      {std::string("\xFF\xD8\xFF\xE0", 4), "file appears to be a JPEG image"},
      {std::string("PK\x03\x04\x00\x00", 6), "file appears to be a ZIP archive (possibly an Office document)"},
      {"%PDF", "file appears to be plain text"},
      // A body whose header line was lost opens as a PDF; text that merely mentions one does not.
      {"1 0 obj\n<< /Type /Catalog >>\nendobj\n", std::nullopt},
      {"\n 12  0\nobj<<>>", std::nullopt},
      // ... also when the binary comment that followed the lost header is still there.
      {"%\xE2\xE3\xCF\xD3\r\n1 0 obj\n<< /Type /Catalog >>\nendobj\n", std::nullopt},
      {"% a comment\n% another\n\n3 0 obj<<>>", std::nullopt},
      {"% a comment\nsee 1 0 obj in the file", "file appears to be plain text"},
      {"1 obj\n", "file appears to be plain text"},
      {"see 1 0 obj in the file", "file appears to be plain text"},
      {printable_384, "file is not a PDF"},
      {printable_385, "file appears to be plain text"},
  };
  for (const Case& c : cases) EXPECT_EQ(sniff_non_pdf_input(as_bytes(c.input)), c.text) << c.input;
}

TEST(RepairCandidates, KeepOnlyNewDistinctCandidates) {
  const Bytes input = to_bytes("abc");
  std::vector<Bytes> kept;
  push_repair_candidate(kept, std::nullopt, input);
  push_repair_candidate(kept, to_bytes("abc"), input);
  push_repair_candidate(kept, to_bytes("abd"), input);
  push_repair_candidate(kept, to_bytes("abd"), input);
  push_repair_candidate(kept, to_bytes("abe"), input);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0], to_bytes("abd"));
  EXPECT_EQ(kept[1], to_bytes("abe"));
}

TEST(RepairCandidates, CompletesTheEndOfFileMarker) {
  auto eof = [](std::string_view s) -> std::optional<std::string> {
    auto r = eof_completion_candidate(as_bytes(s));
    if (!r) return std::nullopt;
    return std::string(r->begin(), r->end());
  };
  EXPECT_EQ(eof("body\n%%EO\n \r"), "body\n%%EOF\n");
  EXPECT_EQ(eof("body\n%%EOF\n"), std::nullopt);
  EXPECT_EQ(eof("body\n%%E\n"), std::nullopt);
  EXPECT_EQ(eof("   "), std::nullopt);
  EXPECT_EQ(eof(""), std::nullopt);
}

TEST(RepairCandidates, PointsStartxrefAtTheLastTable) {
  auto sx = [](std::string_view s) -> std::optional<std::string> {
    auto r = startxref_completion_candidate(as_bytes(s));
    if (!r) return std::nullopt;
    return std::string(r->begin(), r->end());
  };
  const std::string body = "%PDF-1.4\nxref\n0 1\n0000000000 65535 f \ntrailer<<>>\nxref\n0 2\n";
  EXPECT_EQ(sx(body), body + "\nstartxref\n" + std::to_string(body.rfind("xref")) + "\n%%EOF\n");
  // "startxref" itself is not a table keyword; no line feed is doubled.
  EXPECT_EQ(sx("x\nxref 0 1\nstartxref\n5\n"), "x\nxref 0 1\nstartxref\n5\n\nstartxref\n2\n%%EOF\n");
  EXPECT_EQ(sx("xref"), std::nullopt);
  EXPECT_EQ(sx("axref 0 1"), std::nullopt);
  EXPECT_EQ(sx("xref 0"), std::nullopt);
}

}  // namespace
}  // namespace pdf_kestrel
