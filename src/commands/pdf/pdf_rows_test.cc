// The PDF and OCR commands through the real dispatch and argument reading,
// over a store with one local database.
#include "commands/pdf/pdf_rows.h"

#include <gtest/gtest.h>


#include "commands/kit/test_host.h"
#include "commands/store/store_commands.h"
#include "pdf_kestrel/test_pdf.h"
#include "store/state/store_state.h"
#include "store/testing/temp_dir.h"

namespace zentrova::commands::pdf {
namespace {

using kit::Json;
using Outcome = kit::TestHost::Answer;

// Gives each test a fresh store in a temporary directory with one database, and sends commands
// through the host as a caller would.
class PdfRows : public ::testing::Test {
 protected:
  PdfRows() {
    // The PDF command asks for the store through kit::state, so the host must hold it before the
    // first call.
    host_.states.manage(store_);
    auto created = store::local_db_create(*store_, {}, "Prior art", "o");
    // value() throws when the creation failed, so a test does not go on without a database id.
    db_ = created.value()["id"];
  }

  // Stores the bytes as a media row of the test database and returns the key that the PDF command
  // takes as `key`.
  std::string put_media(const std::string& bytes) {
    store::RawRequest r{{{"db", db_}, {"name", "YS5wZGY="}, {"mime", "application/pdf"}},
                        std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
    return store::local_media_put(*store_, r).value()["key"];
  }

  // Arguments are read from the payload as in a real call, so a malformed one shows up in the
  // answer's status and body.
  Outcome call(std::string name, Json payload) {
    return host_.call(table_, std::move(name), std::move(payload));
  }

  // Declared first because the store's path comes from it; members are destroyed in reverse order,
  // so the directory also outlives this fixture's hold on the store.
  store::testing::TempDir tmp_;
  std::shared_ptr<store::StoreState> store_ = std::make_shared<store::StoreState>(tmp_ / "store");
  std::string db_;
  kit::CommandTable table_{pdf_rows()};
  kit::TestHost host_;
};

TEST_F(PdfRows, StoredPdfConvertsPageByPageInTheSelectedOrder) {
  const std::string key = put_media(pdf_kestrel::testing::build_pdf(pdf_kestrel::testing::pages_document(3)));
  // Each page's one short line stands alone, so it reads as a heading.
  auto page = [](int n, const char* text) {
    return Json{{"page", n}, {"markdown", "## " + std::string(text) + "\n"}, {"needsOcr", false}};
  };
  // A missing or null `pages` selects the whole document, while an empty list selects nothing. The
  // list 1, 1, 3 becomes indices 0, 0, 2 and is answered as pages 1, 1, 3; page 0 becomes index 0
  // and is answered as page 1.
  const std::pair<Json, Json> cases[] = {
      {Json{{"db", db_}, {"key", key}}, Json::array({page(1, "Page 1"), page(2, "Page 2"), page(3, "Page 3")})},
      {Json{{"db", db_}, {"key", key}, {"pages", nullptr}},
       Json::array({page(1, "Page 1"), page(2, "Page 2"), page(3, "Page 3")})},
      {Json{{"db", db_}, {"key", key}, {"pages", {1, 1, 3}}},
       Json::array({page(1, "Page 1"), page(1, "Page 1"), page(3, "Page 3")})},
      {Json{{"db", db_}, {"key", key}, {"pages", {0}}}, Json::array({page(1, "Page 1")})},
      {Json{{"db", db_}, {"key", key}, {"pages", Json::array()}}, Json::array()},
  };
  for (const auto& [args, pages] : cases) {
    Outcome out = call("local_pdf_pages_markdown", args);
    EXPECT_EQ(out.status, 200) << args.dump();
    // Comparing dumped text also checks the order of the keys within each page.
    EXPECT_EQ(out.body.dump(), Json({{"pages", pages}}).dump()) << args.dump();
  }
}

TEST_F(PdfRows, PageConversionFailuresAreStoreErrors) {
  const std::string html = put_media("<!DOCTYPE html><html><body>not a pdf</body></html>");
  auto io = [](std::string message) { return Json{{"kind", "io"}, {"message", std::move(message)}}; };
  // The first case fails in the conversion, the next three while the media is read, before
  // anything goes to the pool. The last two fail while arguments are read, so their body is a
  // plain string and not a store error object.
  const std::pair<Json, Json> cases[] = {
      {Json{{"db", db_}, {"key", html}}, io("pdf-kestrel: Not a PDF: file appears to be HTML")},
      {Json{{"db", db_}, {"key", "m-absent"}}, io("media m-absent not found")},
      {Json{{"db", "nowhere"}, {"key", html}}, io("unknown local database: nowhere")},
      {Json{{"db", "../x"}, {"key", html}}, io("invalid path segment: ../x")},
      {Json{{"db", db_}, {"key", html}, {"pages", {-1}}},
       "invalid args `pages` for command `local_pdf_pages_markdown`: invalid value: integer `-1`, expected u32"},
      {Json{{"key", html}},
       "invalid args `db` for command `local_pdf_pages_markdown`: command local_pdf_pages_markdown missing required "
       "key db"},
  };
  for (const auto& [args, error] : cases) {
    Outcome out = call("local_pdf_pages_markdown", args);
    EXPECT_NE(out.status, 200) << args.dump();
    EXPECT_EQ(out.body, error) << args.dump();
  }
}

TEST_F(PdfRows, SpansArriveAsObjectsOrArrays) {
  // One span of each form in the same list: the object leaves out the optional keys, the array
  // gives them as null. The first ends at 72 + 30 = 102 and the second starts at 106 on the same
  // line, so they read as two words.
  Outcome out = call("local_markdown_from_spans",
                     Json{{"pageHeight", 792},
                          {"spans", Json::parse(R"([{"text":"Prior","x":72,"y":88,"width":30,"height":12},
                                                    ["art",106,88,20,12,null,null]])")}});
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.body, "## Prior art\n");  // a page's one short line stands alone: a heading
  EXPECT_EQ(call("local_markdown_from_spans", Json{{"pageHeight", 792}, {"spans", Json::array()}}).body, "");

  // The span reader's own text arrives behind a prefix naming the argument and the command.
  Outcome missing = call("local_markdown_from_spans",
                         Json{{"pageHeight", 792}, {"spans", Json::parse(R"([{"text":"a","x":1,"y":2,"width":3}])")}});
  EXPECT_NE(missing.status, 200);
  EXPECT_EQ(missing.body, "invalid args `spans` for command `local_markdown_from_spans`: missing field `height`");
  // A lone object is not taken as a list of one span; the error calls it a map.
  Outcome not_a_list = call("local_markdown_from_spans", Json{{"pageHeight", 792}, {"spans", Json::object()}});
  EXPECT_EQ(not_a_list.body,
            "invalid args `spans` for command `local_markdown_from_spans`: invalid type: a map, expected a sequence "
            "of spans");
}

TEST_F(PdfRows, OcrProbeAndImage) {
  // Asked twice to check that the first probe changes nothing for the second.
  for (int i = 0; i < 2; ++i) {
    Outcome probe = call("local_ocr_probe", Json::object());
    EXPECT_EQ(probe.status, 200);
    EXPECT_EQ(probe.body.dump(), R"({"engine":"none","languages":[],"maxDimension":null})");
  }
  auto image = [](Json payload) {
    // The whole number 10 and the fraction 5.5 are both accepted for arguments read as double.
    return Json{{"imageBase64", std::move(payload)}, {"languages", {"en"}}, {"width", 10}, {"height", 5.5}};
  };
  // OCR errors are bare strings, unlike the store error objects of the PDF command, because the
  // job's error type is std::string.
  EXPECT_EQ(call("local_ocr_image", image("")).body, "engine-unavailable");
  EXPECT_EQ(call("local_ocr_image", image("iVBORw0KGgo=")).body, "engine-unavailable");
  EXPECT_EQ(call("local_ocr_image", image("iVBORw0KGgo")).body, "invalid image payload: invalid padding");
  // The job makes no use of the width, yet leaving it out is refused before the image is looked
  // at; with it, this empty image would answer "engine-unavailable".
  Json no_width = image("");
  no_width.erase("width");
  EXPECT_EQ(call("local_ocr_image", no_width).body,
            "invalid args `width` for command `local_ocr_image`: command local_ocr_image missing required key width");
}

}  // namespace
}  // namespace zentrova::commands::pdf
