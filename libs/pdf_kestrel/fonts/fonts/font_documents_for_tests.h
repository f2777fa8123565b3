/*
 * Assembles the objects of a one-page PDF as text and loads them through the normal loader, so
 * that tests read fonts from a real document. A test fills in Type0Parts, type0_objects turns it
 * into a list of ten objects, and load_objects writes and parses the file. The position in that
 * list fixes an object's number, and the references inside the dictionaries and the constants here
 * rely on it. A test may replace an entry of the list before loading it.
 */
#pragma once
// Test support: one-page documents whose page font is a composite (Type0)
// font with the parts a test chooses, loaded and ready to read.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pdf_kestrel/loading/load_document.h"
#include "pdf_kestrel/reader/document.h"
#include "pdf_kestrel/test_pdf.h"

namespace pdf_kestrel::testing_fonts {

// The optional parts decide whether a reference is written at all: an empty but present program
// still gives a /FontFile2 entry, while nullopt leaves the entry out.
struct Type0Parts {
  std::string encoding = "/Identity-H";
  std::string descendant_extra;  // further entries of the CIDFont dictionary
  std::string descendant_subtype = "/CIDFontType2";
  std::string ordering = "Identity";
  std::optional<std::vector<std::uint8_t>> program;
  std::optional<std::string> tounicode;
  std::optional<std::vector<std::uint8_t>> cid_to_gid;
  std::string content = "BT /F1 12 Tf 72 700 Td <0001> Tj ET";
};

// Object numbers of the parts.
inline constexpr int kFontObject = 5;
// These numbers are 1-based positions in the list of type0_objects. An object inserted there
// shifts the later ones, and the references written as text ("6 0 R", "8 0 R") must then change
// too.
inline constexpr int kDescendantObject = 6;
inline constexpr int kProgramObject = 8;
inline constexpr int kToUnicodeObject = 9;

inline std::string chars_of_bytes(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

inline std::vector<std::string> type0_objects(const Type0Parts& p) {
  std::string font = "<< /Type /Font /Subtype /Type0 /BaseFont /ABCDEF+Test /Encoding " + p.encoding +
                     " /DescendantFonts [6 0 R]";
  if (p.tounicode) font += " /ToUnicode 9 0 R";
  font += " >>";
  std::string descendant = "<< /Type /Font /Subtype " + p.descendant_subtype +
                           " /BaseFont /ABCDEF+Test /CIDSystemInfo << /Registry (Adobe) /Ordering (" + p.ordering +
                           ") /Supplement 0 >> /FontDescriptor 7 0 R " +
                           p.descendant_extra;
  if (p.cid_to_gid) descendant += " /CIDToGIDMap 10 0 R";
  descendant += " >>";
  std::string descriptor = "<< /Type /FontDescriptor /FontName /ABCDEF+Test /Flags 4";
  if (p.program) descriptor += " /FontFile2 8 0 R";
  descriptor += " >>";
  // The last three streams are written even when their part is absent, empty and with nothing
  // referring to them, so that the object numbers stay the same for each choice of parts.
  return {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
      testing::stream_object("", p.content),
      font,
      descendant,
      descriptor,
      testing::stream_object("", p.program ? chars_of_bytes(*p.program) : ""),
      testing::stream_object("", p.tounicode.value_or("")),
      testing::stream_object("", p.cid_to_gid ? chars_of_bytes(*p.cid_to_gid) : ""),
  };
}

inline std::optional<Document> load_objects(const std::vector<std::string>& objects) {
  const std::string pdf = testing::build_pdf(objects);
  auto doc = load_pdf_document(testing::bytes_of(pdf));
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

// A ToUnicode CMap with these single codes (hexadecimal code, hexadecimal UTF-16 text).
inline std::string tounicode_cmap(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
      "1 begincodespacerange <0000> <FFFF> endcodespacerange\n" +
      std::to_string(entries.size()) + " beginbfchar\n";
  // Codes and texts are copied as given, so {"0010", "0061"} becomes "<0010> <0061>", which maps
  // code 16 to "a".
  for (const auto& [code, text] : entries) out += "<" + code + "> <" + text + ">\n";
  return out + "endbfchar\nendcmap\n";
}

}  // namespace pdf_kestrel::testing_fonts
