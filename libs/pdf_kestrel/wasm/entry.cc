// The package as a WebAssembly module for the front end's PDF worker. The host copies the file
// into memory it gets from pdfk_alloc, calls pdfk_convert (which takes the buffer over), and reads
// the answer, JSON text, from pdfk_answer and pdfk_answer_size. The module imports only the few
// WASI calls the C library makes; nothing here reads files or the clock.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "pdf_kestrel/pdf_to_markdown.h"

namespace {

std::string answer;

// "TextBased" when no page needs text recognition, "ImageBased" when every page does.
const char* pdf_type(const pdf_kestrel::DocumentMarkdown& doc) {
  if (doc.ocr_pages.empty()) return "TextBased";
  if (doc.ocr_pages.size() >= doc.pages.size()) return "ImageBased";
  return "Mixed";
}

bool has_encoding_issues(const pdf_kestrel::DocumentMarkdown& doc) {
  for (const auto& [page, reasons] : doc.page_reasons)
    for (const auto& r : reasons)
      if (r == pdf_kestrel::kReasonSuspectedGarbledText) return true;
  return false;
}

std::string page_markdown(const pdf_kestrel::DocumentMarkdown& doc) {
  std::string out;
  for (const auto& p : doc.pages) {
    out += "<!-- Page " + std::to_string(p.page_index + 1) + " -->\n\n";
    out += p.markdown;
    out += "\n\n";
  }
  return out;
}

std::string failure(const std::string& error) {
  return nlohmann::ordered_json{{"ok", false}, {"error", error}}.dump();
}

std::string convert(pdf_kestrel::Bytes bytes) {
  auto doc = pdf_kestrel::pdf_document_to_markdown(std::move(bytes));
  if (!doc) return failure("pdf-kestrel: " + doc.error().display());
  nlohmann::ordered_json result;
  result["pageCount"] = doc->pages.size();
  result["pagesNeedingOcr"] = doc->ocr_pages;
  result["hasEncodingIssues"] = has_encoding_issues(*doc);
  result["pdfType"] = pdf_type(*doc);
  result["markdown"] = page_markdown(*doc);
  return nlohmann::ordered_json{{"ok", true}, {"result", std::move(result)}}.dump(
      -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

extern "C" {

// The C++ runtime of this build has no threads, so it leaves out the registration of thread_local destructors;
// the one thread's objects live as long as the module, like statics.
int __cxa_atexit(void (*destructor)(void*), void* object, void* dso);
int __cxa_thread_atexit(void (*destructor)(void*), void* object, void* dso) {
  return __cxa_atexit(destructor, object, dso);
}

__attribute__((export_name("pdfk_alloc"))) std::uint8_t* pdfk_alloc(std::size_t size) {
  return static_cast<std::uint8_t*>(std::malloc(size == 0 ? 1 : size));
}

// Always leaves an answer: the package reports its own errors as values, and anything thrown
// past it (a library fault, memory running out) becomes a failure answer too.
__attribute__((export_name("pdfk_convert"))) void pdfk_convert(std::uint8_t* data, std::size_t size) {
  answer.clear();
  answer.shrink_to_fit();
  try {
    pdf_kestrel::Bytes bytes(data, data + size);
    std::free(data);
    data = nullptr;
    answer = convert(std::move(bytes));
  } catch (const std::exception& e) {
    std::free(data);
    answer = failure(std::string("pdf-kestrel panic: ") + e.what());
  } catch (...) {
    std::free(data);
    answer = failure("pdf-kestrel panic: unknown");
  }
}

__attribute__((export_name("pdfk_answer"))) const char* pdfk_answer() { return answer.data(); }
__attribute__((export_name("pdfk_answer_size"))) std::size_t pdfk_answer_size() { return answer.size(); }

}
