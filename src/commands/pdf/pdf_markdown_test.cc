/*
 * Tests the span conversion on a small page and the memory left behind by reading a large PDF. The
 * large file is built in memory, read several times on short-lived threads, and the process's
 * resident size is compared before and after. That size comes from /proc, so the test needs Linux.
 */
#include "commands/pdf/pdf_markdown.h"

#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>


namespace zentrova::commands::pdf {
namespace {

TEST(PdfMarkdown, SpansBecomeOnePageOfMarkdown) {
  const std::vector<MarkdownSpanIn> spans{
      {"Prior", 72, 88, 30, 12, 100, std::nullopt},
      {"art", 106, 88, 20, 12, 100, std::nullopt},
      {"Claims", 72, 118, 40, 12, 130, std::nullopt},
  };
  // "Prior" ends at 72 + 30 = 102 and "art" starts at 106 on the same baseline, so they should
  // join with a space; "Claims" has its baseline 30 lower.
  auto markdown = markdown_from_spans_job(spans, 792);
  ASSERT_TRUE(markdown) << markdown.error().display();
  EXPECT_NE(markdown->find("Prior art"), std::string::npos) << *markdown;
  EXPECT_NE(markdown->find("Claims"), std::string::npos) << *markdown;
  // No spans is a success with empty markdown, not an error.
  EXPECT_EQ(markdown_from_spans_job({}, 792), std::string());
}

// A PDF of one page whose font has a /Widths array of `count` numbers.
std::string wide_font_pdf(std::size_t count) {
  std::string content = "BT /F1 12 Tf 72 720 Td (Wide widths, one page.) Tj ET";
  std::string widths = "[";
  // Each "500 " takes four characters and the brackets two, so the string is allocated once.
  widths.reserve(count * 4 + 2);
  for (std::size_t i = 0; i < count; ++i) widths += "500 ";
  widths += "]";
  // An object's number is its position here plus one, and references such as 6 0 R rely on that
  // order.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 0 /LastChar " + std::to_string(count - 1) +
          " /Widths 6 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      std::move(widths)};
  std::string out = "%PDF-1.7\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is written, because the xref table points at the start of its "N 0
    // obj" line.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    std::string digits = std::to_string(offset);
    // An xref entry is exactly 20 bytes with its offset padded to ten digits: the first object,
    // after the 9-byte header, gets 0000000009.
    out += std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  // The second number is the resident size in pages, hence the multiplication by the page size.
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Each reading parses the array into millions of objects; once it is over,
// the memory goes back, whichever thread the reading ran on.
TEST(PdfMarkdown, AReadingGivesItsMemoryBack) {
  const std::string file = wide_font_pdf(2'000'000);
  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
  // Measured once the file exists, so its own 8 MB or so are not counted as growth.
  const std::size_t began = resident_bytes();
  for (int reading = 0; reading < 5; ++reading) {
    std::thread pool_thread([&] {
      auto out = pdf_pages_markdown_job(bytes, std::nullopt);
      // A failed assertion here leaves only the lambda; the loop goes on with the next reading.
      ASSERT_TRUE(out) << out.error().display();
      EXPECT_EQ(out->at("pages").size(), 1u);
    });
    pool_thread.join();
  }
  const std::size_t ended = resident_bytes();
  // 64 shifted left by 20 is 64 MiB, the allowance for all five readings together.
  EXPECT_LT(ended, began + (std::size_t{64} << 20)) << "began at " << (began >> 20) << " MiB, ended at "
                                                    << (ended >> 20) << " MiB";
}

}  // namespace
}  // namespace zentrova::commands::pdf
