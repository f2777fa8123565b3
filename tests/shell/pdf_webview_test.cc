// The PDF import from the real web view under Xvfb: a page of our own origin
// stores a document as media of a local database through the shipped command
// table and asks for its pages' markdown, as the front end does.
#include <gtest/gtest.h>

#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "app/app.h"
#include "pdf_kestrel/test_pdf.h"
#include "store/state/lifecycle.h"
#include "store/testing/temp_dir.h"
#include "e2e_window.h"
#include "test_support.h"
#include "missing.h"

namespace zentrova::app {
namespace {

using nlohmann::json;
using pdf_kestrel::testing::stream_object;

// A full page of one grey, run-length encoded: big enough in pixels to read as
// a scan, small enough to pass through the page as text.
std::string grey_image(int width, int height) {
  std::string runs;
  for (long left = static_cast<long>(width) * height; left > 0; left -= 128) {
    const long n = left < 128 ? left : 128;
    runs += static_cast<char>(257 - n);
    runs += '\xC0';
  }
  runs += static_cast<char>(128);
  return stream_object("/Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " +
                           std::to_string(height) +
                           " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /RunLengthDecode",
                       runs);
}

// Page 1: two paragraphs of text; page 2: nothing but a page-sized image.
std::string text_and_scan_document() {
  const std::string text =
      "BT /F1 12 Tf 14 TL 72 700 Td (Prior art searches begin with the claims of the patent and with) Tj T* "
      "(the documents that were cited against it during its examination.) Tj 0 -34 Td "
      "(A second paragraph follows after a wider gap between the two blocks.) Tj ET";
  return pdf_kestrel::testing::build_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 7 0 R >> >> "
      "/Contents 4 0 R >>",
      stream_object("", text),
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im1 8 0 R >> >> "
      "/Contents 6 0 R >>",
      stream_object("", "q 612 0 0 792 0 0 cm /Im1 Do Q"),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
      grey_image(1000, 1000),
  });
}

std::string base64(const std::string& bytes) {
  std::unique_ptr<gchar, decltype(&g_free)> text(
      g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()), &g_free);
  return text.get();
}

class PdfWebViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::use_shared_xvfb() || !gtk_init_check(nullptr, nullptr)) ZENTROVA_MISSING() << "no X server";
    app_.states.manage(store::make_store_state(tmp_ / "store", tmp_ / "columnar"));
    ASSERT_TRUE(test::open_e2e_window(app_, "pdf.html"));
    attach_bridge(app_, shipped_command_table());
    ASSERT_TRUE(test::pump_main_loop_until(
        [&] { return !webkit_web_view_is_loading(app_.main_window->web_view()); }, test::kHangLimit));
  }

  store::testing::TempDir tmp_;
  Application app_;
};

TEST_F(PdfWebViewTest, StoredPdfConvertsPageByPageAndSpansBecomeMarkdown) {
  const std::string pdf = text_and_scan_document();
  const json args{{"pdf", base64(pdf)}};
  json r = json::parse(test::evaluate_in_page(app_.main_window->web_view(),
                                              "window.pdfScenario(" + args.dump() + ")", test::kHangLimit));
  ASSERT_TRUE(r.is_object()) << r.dump();
  EXPECT_EQ(r["stored"]["size"], pdf.size());

  const json text_page{{"page", 1},
                       {"markdown",
                        "Prior art searches begin with the claims of the patent and with the documents that were "
                        "cited against it during its examination.\n\n"
                        "A second paragraph follows after a wider gap between the two blocks.\n"},
                       {"needsOcr", false}};
  const json scan_page{{"page", 2}, {"markdown", ""}, {"needsOcr", true}};
  EXPECT_EQ(r["pages"], (json{{"pages", {text_page, scan_page}}})) << r["pages"].dump();
  EXPECT_EQ(r["secondPage"], (json{{"pages", {scan_page}}}));

  // A saved web page under a PDF's name is refused as the store's error.
  EXPECT_EQ(r["html"], (json{{"kind", "io"}, {"message", "pdf-kestrel: Not a PDF: file appears to be HTML"}}));

  // Two lines 14 apart at a height of 12 are one paragraph.
  EXPECT_EQ(r["spans"], "first line second line\n");
}

}  // namespace
}  // namespace zentrova::app
