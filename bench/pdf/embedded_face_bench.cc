// Whole faces embedded in PDFs, whole processes: Noto Sans CJK JP (its face of
// the collection written out as one OpenType program, FontFile3) and DejaVu
// Sans (FontFile2), each whole and without a ToUnicode map, so the text comes
// from the program's own cmap read backwards. Twenty pages of 40 lines each;
// `pdfk convert` beside `pdftotext -layout` and `mutool draw -F txt`, the best
// of three runs each. Prints the time ratios (target: no slower than pdftotext).
// A face whose file is absent is skipped. Usage: pdf_embedded_face_bench
// [FOLDER], which keeps the generated PDFs there.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fonts/font_program.h"
#include "pdf_objects.h"
#include "peer_run.h"

using namespace pdf_kestrel;

namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t be(const Bytes& b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | (at + i < b.size() ? b[at + i] : 0);
  return v;
}
void put(std::string& out, std::uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The face of a collection as a program of its own: its table directory with the tables copied after it.
std::string single_face(const Bytes& file, std::uint32_t face) {
  if (be(file, 0, 4) != 0x74746366) return std::string(file.begin(), file.end());  // not "ttcf"
  const std::size_t dir = be(file, 12 + 4 * face, 4);
  const std::uint32_t tables = be(file, dir + 4, 2);
  std::string out;
  put(out, be(file, dir, 4), 4);
  for (std::size_t k = 4; k < 12; k += 2) put(out, be(file, dir + k, 2), 2);
  std::size_t at = 12 + 16 * static_cast<std::size_t>(tables);
  std::string data;
  for (std::uint32_t t = 0; t < tables; ++t) {
    const std::size_t rec = dir + 12 + 16 * t;
    const std::uint32_t offset = be(file, rec + 8, 4), length = be(file, rec + 12, 4);
    put(out, be(file, rec, 4), 4);
    put(out, be(file, rec + 4, 4), 4);
    put(out, static_cast<std::uint32_t>(at + data.size()), 4);
    put(out, length, 4);
    data.append(reinterpret_cast<const char*>(file.data()) + offset, length);
    while (data.size() % 4) data.push_back('\0');
  }
  return out + data;
}

struct FaceDocument {
  const char* name;
  const char* path;
  bool cff;            // CIDFontType0 with an OpenType FontFile3, else CIDFontType2 with FontFile2
  std::u32string text;  // the characters a line cycles through
};

// Codes of the characters: CIDs of a CID-keyed CFF face, else glyph numbers (identity CIDToGIDMap).
std::vector<std::uint16_t> codes_of(const FontProgram& program, const std::u32string& text) {
  std::vector<std::uint16_t> codes;
  for (char32_t c : text) {
    std::optional<std::uint16_t> glyph;
    for (const CmapSubtable& sub : program.cmap_subtables())
      if (is_unicode_subtable(sub) && (glyph = cmap_glyph(sub, c))) break;
    if (!glyph) continue;
    if (program.cff_is_cid_keyed()) glyph = program.glyph_cid(*glyph);
    if (glyph) codes.push_back(*glyph);
  }
  return codes;
}

std::string stream(const std::string& dict_entries, const std::string& data) {
  return fmt::format("<< /Length {}{} >>\nstream\n", data.size(), dict_entries) + data + "\nendstream";
}

std::optional<std::string> face_document(const FaceDocument& d) {
  std::ifstream in(d.path, std::ios::binary);
  const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string face = single_face(file, 0);
  const auto program = FontProgram::parse(std::span(reinterpret_cast<const std::uint8_t*>(face.data()), face.size()));
  if (!program) return std::nullopt;
  const std::vector<std::uint16_t> codes = codes_of(*program, d.text);
  if (codes.empty()) return std::nullopt;
  const int pages = 20, lines = 40, per_line = d.cff ? 30 : 60;
  std::vector<std::string> objs{"<< /Type /Catalog /Pages 2 0 R >>", "",
                                "<< /Type /Font /Subtype /Type0 /BaseFont /Face /Encoding /Identity-H "
                                "/DescendantFonts [4 0 R] >>",
                                fmt::format("<< /Type /Font /Subtype /{} /BaseFont /Face /CIDSystemInfo << /Registry "
                                            "(Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 5 0 R "
                                            "/DW {}{} >>",
                                            d.cff ? "CIDFontType0" : "CIDFontType2", d.cff ? 1000 : 600,
                                            d.cff ? "" : " /CIDToGIDMap /Identity"),
                                fmt::format("<< /Type /FontDescriptor /FontName /Face /Flags 4 /FontBBox [0 -200 1000 "
                                            "900] /ItalicAngle 0 /Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 "
                                            "/{} 6 0 R >>",
                                            d.cff ? "FontFile3" : "FontFile2"),
                                stream(d.cff ? " /Subtype /OpenType" : "", face)};
  std::string kids;
  std::size_t next = 0;
  for (int p = 0; p < pages; ++p) {
    const std::size_t page = objs.size() + 1;
    kids += fmt::format("{} 0 R ", page);
    objs.push_back(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R "
                               ">> >> /Contents {} 0 R >>",
                               page + 1));
    std::string content = "BT /F1 9 Tf 40 760 Td 12 TL";
    for (int l = 0; l < lines; ++l) {
      std::string hex;
      for (int k = 0; k < per_line; ++k) hex += fmt::format("{:04X}", codes[next++ % codes.size()]);
      content += fmt::format(" <{}> Tj T*", hex);
    }
    objs.push_back(stream("", content + " ET"));
  }
  objs[1] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages);
  return zentrova::bench::pdf_from_objects(objs);
}

}  // namespace

int main(int argc, char** argv) {
  const FaceDocument docs[] = {
      {"Noto Sans CJK JP", "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", true,
       U"特許請求の範囲に記載された発明は、第一の部材と第二の部材とを備える装置であって、"
       U"前記第一の部材は基板上に配置され、制御部は信号を受信する。"},
      {"DejaVu Sans", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", false,
       U"A device comprising a first member and a second layer, wherein the controller receives data. "
       U"Ελληνικά κείμενο, русский текст, café naïve résumé straße. "},
  };
  const bool keep = argc > 1;
  const std::filesystem::path dir =
      keep ? std::filesystem::path(argv[1])
           : std::filesystem::temp_directory_path() / ("pdf_embedded_face_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  for (const FaceDocument& d : docs) {
    if (!std::filesystem::exists(d.path)) {
      std::printf("%s: skipped, %s is not installed\n", d.name, d.path);
      continue;
    }
    const auto pdf = face_document(d);
    if (!pdf) {
      std::printf("%s: the face does not open\n", d.name);
      continue;
    }
    std::string file_name = d.name;
    std::replace(file_name.begin(), file_name.end(), ' ', '_');
    const std::string path = (dir / (file_name + ".pdf")).string();
    std::ofstream(path, std::ios::binary) << *pdf;
    const PeerRun ours = best_peer_run(3, {PDFK_BIN, "convert", path});
    const PeerRun poppler = best_peer_run(3, {"pdftotext", "-layout", path, "/dev/null"});
    const PeerRun mupdf = best_peer_run(3, {"mutool", "draw", "-F", "txt", "-o", "/dev/null", path});
    std::printf("%s (%.1f MB PDF): pdfk convert %.3f s%s, pdftotext -layout %.3f s%s, mutool draw txt %.3f s%s; "
                "ratio to pdftotext %.2f (target <= 1), to mutool %.2f\n",
                d.name, static_cast<double>(pdf->size()) / 1e6, ours.seconds, failed(ours), poppler.seconds,
                failed(poppler), mupdf.seconds, failed(mupdf), ours.seconds / poppler.seconds,
                ours.seconds / mupdf.seconds);
  }
  if (!keep) std::filesystem::remove_all(dir);
  return 0;
}
