#pragma once
// Test support: small PDFs written byte by byte, and a log capture.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

// Bytes only: the file is callers' test support too (include/pdf_kestrel/test_pdf.h), and sees
// nothing private to the library.
#include "pdf_kestrel/pdf_to_markdown.h"

namespace pdf_kestrel::testing {

// Objects are numbered from 1 in the order given; `xref_eol` ends every entry ("\n" makes 19-byte entries).
inline std::string build_pdf(const std::vector<std::string>& objects, const std::string& xref_eol = " \n",
                             const std::string& trailer_extra = "") {
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f" + xref_eol;
  for (std::size_t off : offsets) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%010zu 00000 n", off);
    out += buf + xref_eol;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R" + trailer_extra +
         " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

inline std::string stream_object(const std::string& dict_entries, const std::string& data) {
  return "<< " + dict_entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// Catalog, page tree and `pages` pages with a one-line content stream each; objects after them follow.
inline std::vector<std::string> pages_document(int pages) {
  std::vector<std::string> objs;
  objs.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += std::to_string(3 + 2 * i) + " 0 R ";
  objs.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  for (int i = 0; i < pages; ++i) {
    objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + std::to_string(4 + 2 * i) +
                   " 0 R >>");
    objs.push_back(stream_object("", "BT /F1 12 Tf 72 700 Td (Page " + std::to_string(i + 1) + ") Tj ET"));
  }
  return objs;
}

struct PlacedRun {
  float x, y, size;
  std::string text;
};
// One page per list of runs in the font of `font_dict` (Helvetica unless told); `drawing` adds
// path operators to page 2.
inline std::string runs_document(const std::vector<std::vector<PlacedRun>>& pages, const std::string& drawing = "",
                                 const std::string& font_dict = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>") {
  const std::size_t font = 3 + 2 * pages.size();
  std::string kids;
  for (std::size_t i = 0; i < pages.size(); ++i) kids += std::to_string(3 + 2 * i) + " 0 R ";
  std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>",
                                   "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) +
                                       " >>"};
  for (std::size_t i = 0; i < pages.size(); ++i) {
    std::string content = i == 1 ? drawing + "\n" : "";
    content += "BT\n";
    for (const PlacedRun& r : pages[i])
      content += fmt::format("/F1 {} Tf 1 0 0 1 {} {} Tm ({}) Tj\n", r.size, r.x, r.y, r.text);
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 " +
                      std::to_string(font) + " 0 R >> >> /Contents " + std::to_string(4 + 2 * i) + " 0 R >>");
    objects.push_back(stream_object("", content + "ET"));
  }
  objects.push_back(font_dict);
  return build_pdf(objects);
}

inline Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The path of a file under the shared PDFs ("pdfs/" + `relative`), when the shared data is there.
inline std::optional<std::string> shared_pdf(const std::string& relative) {
  const char* root = std::getenv("ZENTROVA_SHARED_DATA");
  if (!root) return std::nullopt;
  const std::filesystem::path path = std::filesystem::path(root) / "pdfs" / relative;
  if (!std::filesystem::is_regular_file(path)) return std::nullopt;
  return path.string();
}

// Runs a shell command; true on exit status 0.
inline bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

inline std::string temp_path(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/pdfk_test_" + std::to_string(::getpid()) + "_" + name;
}

// Captures what the package logs under `target` while alive.
class LogCapture {
 public:
  explicit LogCapture(const std::string& target = "pdf_kestrel") : target_(target) {
    spdlog::drop(target_);
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
    sink->set_pattern("%l %v");
    logger_ = std::make_shared<spdlog::logger>(target_, sink);
    logger_->set_level(spdlog::level::trace);
    spdlog::register_logger(logger_);
  }
  ~LogCapture() { spdlog::drop(target_); }
  std::string text() {
    logger_->flush();
    return stream_.str();
  }

 private:
  std::string target_;
  std::ostringstream stream_;
  std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace pdf_kestrel::testing
