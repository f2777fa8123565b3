/*
 * Checks link, form-field and placement extraction against small PDFs written as strings and
 * loaded from memory. annotated() assembles the objects and loads the document, and fields_of()
 * goes on to collect the form fields from it; the link and placement tests call the functions on a
 * loaded document themselves. Objects refer to each other by number, so the strings of a case
 * depend on how many pages its document has.
 */
#include "pdf_kestrel/extractor/annotation_items.h"

#include <gtest/gtest.h>

#include "pdf_kestrel/loading/load_document.h"
#include "pdf_kestrel/test_pdf.h"

namespace pdf_kestrel {
namespace {

// Catalog (1, with `catalog_extra`), page tree (2), `page_count` pages (3, 4, ...) whose /Annots are
// given, then `extra` objects.
std::optional<Document> annotated(const std::vector<std::string>& annots, const std::vector<std::string>& extra,
                                  const std::string& catalog_extra = "") {
  // Object numbers follow the position in this vector, starting at 1. With three pages the pages
  // are 3 to 5 and the first extra object is 6, so adding a page to a case shifts the references
  // in its strings.
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>"};
  std::string kids;
  for (std::size_t i = 0; i < annots.size(); ++i) kids += std::to_string(3 + i) + " 0 R ";
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(annots.size()) + " >>");
  // An empty string leaves /Annots out of the page altogether instead of writing an empty array.
  for (const auto& a : annots)
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + (a.empty() ? "" : "/Annots " + a) + " >>");
  objects.insert(objects.end(), extra.begin(), extra.end());
  auto doc = load_pdf_document(testing::bytes_of(testing::build_pdf(objects)));
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

// Turns the document's number-to-id map round, because the form-field collector takes pages keyed
// by object id.
PageNumbers numbers_of(const Document& doc) {
  PageNumbers out;
  for (const auto& [n, id] : doc.page_map()) out[id] = n;
  return out;
}

// An annotation without /Subtype still counts as a link, while one that says /Widget does not. The
// action's /S may be absent, but /URI has to be a string and a /Rect of three numbers gives no
// item.
TEST(LinkItems, UriActionsOfLinkAnnotations) {
  const struct {
    const char* name;
    std::string annotation;
    std::optional<std::string> uri;
  } cases[] = {
      {"link", "<< /Subtype /Link /Rect [100 200 50 180] /A << /S /URI /URI (https://a.example/x) >> >>",
       "https://a.example/x"},
      {"no subtype", "<< /Rect [0 0 1 1] /A << /URI (u) >> >>", "u"},
      {"widget", "<< /Subtype /Widget /Rect [0 0 1 1] /A << /URI (u) >> >>", std::nullopt},
      {"GoTo", "<< /Subtype /Link /Rect [0 0 1 1] /A << /S /GoTo /D [3 0 R /Fit] >> >>", std::nullopt},
      {"URI not a string", "<< /Subtype /Link /Rect [0 0 1 1] /A << /URI /u >> >>", std::nullopt},
      {"short rect", "<< /Subtype /Link /Rect [0 0 1] /A << /URI (u) >> >>", std::nullopt},
  };
  for (const auto& c : cases) {
    auto doc = annotated({"[4 0 R]"}, {c.annotation});
    ASSERT_TRUE(doc) << c.name;
    const auto items = collect_link_items(*doc, doc->page_map().at(1), 1);
    if (!c.uri) {
      EXPECT_TRUE(items.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(items.size(), 1u) << c.name;
    EXPECT_EQ(items[0].text, *c.uri);
    ASSERT_TRUE(items[0].kind.is_link());
  }
  // A link box keeps the corner order of /Rect: [100 200 50 180] starts at (100, 200), with width
  // 50 - 100 = -50 and height 180 - 200 = -20.
  auto doc = annotated({"[4 0 R]"}, {cases[0].annotation});
  const auto link = collect_link_items(*doc, doc->page_map().at(1), 1).at(0);
  EXPECT_FLOAT_EQ(link.x, 100);
  EXPECT_FLOAT_EQ(link.y, 200);
  EXPECT_FLOAT_EQ(link.width, -50);
  EXPECT_FLOAT_EQ(link.height, -20);
}

// The default `annots` is one page without annotations, so the first object handed in is number 4.
std::vector<TextItem> fields_of(const std::vector<std::string>& fields_and_objects, const std::string& fields,
                                const std::vector<std::string>& annots = {""}) {
  auto doc = annotated(annots, fields_and_objects, "/AcroForm << /Fields " + fields + " >>");
  if (!doc) return {};
  return collect_form_field_items(*doc, numbers_of(*doc));
}

// Kids take /FT from their parent, and names are joined with a dot. For buttons, /1 reads as Yes,
// /Off gives no item and /On stays On. Field 4 listing itself among its kids must neither loop nor
// give a second item. In the UTF-16 value, 00C9 becomes the two UTF-8 bytes C3 89.
TEST(FormFieldItems, ValuesNamesAndPages) {
  // Objects from 4 on (one page).
  const struct {
    const char* name;
    std::vector<std::string> objects;
    std::vector<std::string> texts;
  } cases[] = {
      {"qualified name",
       {"<< /T (Person) /Kids [5 0 R] >>", "<< /T (Name) /FT /Tx /V (Ada) >>"},
       {"Person.Name: Ada"}},
      {"no names", {"<< /Kids [5 0 R] >>", "<< /FT /Tx /V (Ada) >>"}, {"Ada"}},
      {"check boxes",
       {"<< /FT /Btn /Kids [5 0 R 6 0 R 7 0 R 8 0 R] >>", "<< /T (a) /V /Off >>", "<< /T (b) /V /1 >>",
        "<< /T (c) /V /Yes >>", "<< /T (d) /V /On >>"},
       {"b: Yes", "c: Yes", "d: On"}},
      {"choice array", {"<< /FT /Ch /T (c) /V [(x) (y) 3] >>"}, {"c: x, y"}},
      {"choice of numbers", {"<< /FT /Ch /T (c) /V [1 2] >>"}, {}},
      {"signature", {"<< /FT /Sig /T (s) /V (signed) >>"}, {}},
      {"no value", {"<< /FT /Tx /T (t) >>"}, {}},
      {"empty value", {"<< /FT /Tx /T (t) /V () >>"}, {}},
      {"kids list the field itself", {"<< /FT /Tx /T (t) /Kids [4 0 R 5 0 R] >>", "<< /V (v) >>"}, {"t: v"}},
      {"UTF-16 value", {"<< /FT /Tx /T (t) /V <FEFF00C90074> >>"}, {"t: \xC3\x89t"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> texts;
    for (const auto& item : fields_of(c.objects, "[4 0 R]")) {
      texts.push_back(item.text);
      EXPECT_TRUE(item.kind.is_form_field());
    }
    EXPECT_EQ(texts, c.texts) << c.name;
  }
}

TEST(FormFieldItems, BoxesAndPages) {
  // Pages 3, 4 and 5; fields from 6 on.
  const std::vector<std::string> objects = {
      "<< /FT /Tx /T (a) /V (1) /Rect [300 700 100 680] /P 4 0 R >>",
      "<< /FT /Tx /T (b) /V (2) >>",
      "<< /FT /Tx /T (c) /V (3) >>",
  };
  auto items = fields_of(objects, "[6 0 R 7 0 R 8 0 R]", {"", "[6 0 R 7 0 R]", "[7 0 R]"});
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].page, 2u);  // by /P
  // Unlike link boxes, field boxes are normalised: the x values 300 and 100 give x 100 and width
  // 200, and the y values 700 and 680 give y 680 and height 20.
  EXPECT_FLOAT_EQ(items[0].x, 100);
  EXPECT_FLOAT_EQ(items[0].y, 680);
  EXPECT_FLOAT_EQ(items[0].width, 200);
  EXPECT_FLOAT_EQ(items[0].height, 20);
  EXPECT_EQ(items[1].page, 3u);  // listed by pages 2 and 3: the later page
  EXPECT_EQ(items[2].page, 1u);  // listed nowhere
}

TEST(FormFieldItems, AHugeFieldListStopsAtTheLimit) {
  std::string fields = "[";
  for (int i = 0; i < 150'000; ++i) fields += "4 0 R ";
  fields += "]";
  // One object referenced 150,000 times reads once; distinct fields need the entry limit.
  EXPECT_EQ(fields_of({"<< /FT /Tx /V (v) >>"}, fields).size(), 1u);
  std::vector<std::string> objects;
  std::string distinct = "[";
  for (int i = 0; i < 150'000; ++i) {
    objects.push_back("<< /FT /Tx /V (v) >>");
    distinct += std::to_string(4 + i) + " 0 R ";
  }
  distinct += "]";
  // The walk takes one entry more than kMaxFormFields before it stops, 99,999 + 1 of the 150,000
  // listed.
  EXPECT_EQ(fields_of(objects, distinct).size(), 100'000u);
}

// A turn of 1 maps (x, y, w, h) to (y, -(x + w), h, w), so (10, 20, 30, 5) becomes (20, -40, 5,
// 30). Negative sizes are normalised before the turn, and the origin is subtracted before it too:
// (100, 100) less (30, 40) is (70, 60), which a turn of 1 takes to (60, -80).
TEST(FormFieldPlacement, TurnsNormalisesFiltersAndMoves) {
  auto doc = annotated({"", ""}, {});
  ASSERT_TRUE(doc);
  auto field = [](float x, float y, float w, float h, std::uint32_t page) {
    TextItem t;
    t.text = "f";
    t.x = x, t.y = y, t.width = w, t.height = h, t.page = page;
    return t;
  };
  struct Case {
    TextItem in;
    std::uint8_t turn;
    bool relative;
    PageOrigins origins;
    Rect want;
  };
  const Case cases[] = {
      {field(10, 20, 30, 5, 1), 1, false, {}, {20, -40, 5, 30}},
      {field(10, 20, 30, 5, 1), 0, true, {{1, {0, 0}}}, {10, 20, 30, 5}},
      {field(50, 0, -10, 4, 1), 0, false, {}, {40, 0, 10, 4}},
      {field(50, 0, -10, 4, 1), 1, false, {}, {0, -50, 4, 10}},
      {field(100, 100, 10, 10, 1), 0, true, {{1, {30, 40}}}, {70, 60, 10, 10}},
      {field(100, 100, 10, 10, 1), 1, true, {{1, {30, 40}}}, {60, -80, 10, 10}},
      {field(100, 100, 10, 10, 1), 2, true, {{1, {30, 40}}}, {-70, 70, 10, 10}},
      // No cached origin: the document's box of the page, here at (0, 0).
      {field(100, 100, 10, 10, 2), 0, true, {}, {100, 100, 10, 10}},
  };
  for (const Case& c : cases) {
    const std::map<std::uint32_t, std::uint8_t> rotations = {{c.in.page, c.turn}};
    auto out = place_form_field_items({c.in}, std::nullopt, rotations, c.relative, c.origins, *doc);
    ASSERT_EQ(out.size(), 1u);
    // Whole numbers this small are exact in a float, so plain equality is enough.
    EXPECT_EQ(out[0].x, c.want.x) << int(c.turn) << " " << c.in.x;
    EXPECT_EQ(out[0].y, c.want.y) << int(c.turn) << " " << c.in.x;
    EXPECT_EQ(out[0].width, c.want.width) << int(c.turn);
    EXPECT_EQ(out[0].height, c.want.height) << int(c.turn);
    EXPECT_EQ(out[0].text, "f");
  }
  // A filter naming page 3 drops the items of pages 1 and 2; without a filter both stay.
  const std::vector<TextItem> two = {field(0, 0, 1, 1, 1), field(0, 0, 1, 1, 2)};
  EXPECT_TRUE(place_form_field_items(two, std::set<std::uint32_t>{3}, {}, false, {}, *doc).empty());
  EXPECT_EQ(place_form_field_items(two, std::nullopt, {}, false, {}, *doc).size(), 2u);
}

}  // namespace
}  // namespace pdf_kestrel
