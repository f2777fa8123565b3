/*
 * Builds small PDFs in memory from lists of object bodies and checks the page's effective
 * rectangle and the reading of numbers. Objects are numbered by their place in the list, so a
 * reference such as 4 0 R in a test string depends on the order of that list. The table test
 * covers one page under one root, box_under makes longer Parent chains for the depth limit, and
 * the last test calls object_as_number directly.
 */
#include "pdf_kestrel/extractor/layout/page_box.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "pdf_kestrel/test_pdf.h"

namespace pdf_kestrel {

// GoogleTest finds PrintTo, and the comparison of two optionals finds operator==, by
// argument-dependent lookup, so both must stand in pdf_kestrel and not in the unnamed namespace
// below. Exact float comparison works here because the expected coordinates are whole numbers that
// a float holds exactly.
void PrintTo(const Box& b, std::ostream* os) { *os << "(" << b.x0 << ", " << b.y0 << ", " << b.x1 << ", " << b.y1 << ")"; }
bool operator==(const Box& a, const Box& b) { return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1; }

namespace {

// Catalog (1), the page tree's root (2) with `root` entries, the page (3) with `page`
// entries, then `extra` objects numbered from 4.
std::optional<Box> box_of(const std::string& page, const std::string& root = "",
                          const std::vector<std::string>& extra = {}) {
  std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>",
                                   "<< /Type /Pages /Kids [3 0 R] /Count 1 " + root + " >>",
                                   "<< /Type /Page " + page + " >>"};
  objects.insert(objects.end(), extra.begin(), extra.end());
  auto doc = Document::load(testing::bytes_of(testing::build_pdf(objects)));
  EXPECT_TRUE(doc.has_value());
  // ASSERT_TRUE can't be used in a function that returns a value, so the load is checked with
  // EXPECT_TRUE and the function leaves by hand before the dereference.
  if (!doc) return std::nullopt;
  return page_box(*doc, ObjectId{3, 0});
}

constexpr Box kLetter{0, 0, 612, 792};

TEST(PageBox, BoxesCombineAndInherit) {
  struct Case {
    const char* name;
    std::string page, root;
    std::vector<std::string> extra;
    // An empty optional means that no usable box is expected, neither on the page nor above it.
    std::optional<Box> want;
  } cases[] = {
      {"crop inside media", "/Parent 2 0 R /MediaBox [0 0 612 792] /CropBox [50 50 562 742]", "", {}, Box{50, 50, 562, 742}},
      {"crop outside media", "/Parent 2 0 R /MediaBox [0 0 612 792] /CropBox [700 800 900 1000]", "", {}, kLetter},
      {"reversed corners", "/Parent 2 0 R /MediaBox [612 792 0 0]", "", {}, kLetter},
      {"media alone is not clamped", "/Parent 2 0 R /MediaBox [-20 -30 1200 1700]", "", {}, Box{-20, -30, 1200, 1700}},
      {"inherited from the root", "/Parent 2 0 R", "/MediaBox [0 0 595 842]", {}, Box{0, 0, 595, 842}},
      {"three numbers: the parent's", "/Parent 2 0 R /MediaBox [0 0 612]", "/MediaBox [0 0 595 842]", {},
       Box{0, 0, 595, 842}},
      {"infinite value: the parent's", "/Parent 2 0 R /MediaBox [0 0 612 1" + std::string(40, '0') + ".0]",
       "/MediaBox [0 0 595 842]", {}, Box{0, 0, 595, 842}},
      {"empty box: the parent's", "/Parent 2 0 R /MediaBox [0 0 0 792]", "/MediaBox [0 0 595 842]", {},
       Box{0, 0, 595, 842}},
      {"elements that are no number are skipped", "/Parent 2 0 R /MediaBox [0 /Name 0 (x) 612 792]", "", {}, kLetter},
      {"a referenced array and referenced numbers", "/Parent 2 0 R /MediaBox 4 0 R", "", {"[0 0 5 0 R 792]", "612"},
       kLetter},
      {"a reference to nothing counts as absent", "/Parent 2 0 R /MediaBox 9 0 R", "/MediaBox [0 0 595 842]", {},
       Box{0, 0, 595, 842}},
      {"a direct Parent ends the walk", "/Parent << /MediaBox [0 0 595 842] >>", "", {}, std::nullopt},
      {"no boxes anywhere", "/Parent 2 0 R", "", {}, std::nullopt},
      {"a cyclic tree ends", "/Parent 4 0 R", "", {"<< /Type /Pages /Parent 3 0 R >>"}, std::nullopt},
      {"only a crop box beyond the sheet", "/Parent 2 0 R /CropBox [-10 -10 700 900]", "", {}, kLetter},
      {"only a crop box inside the sheet", "/Parent 2 0 R /CropBox [10 20 300 400]", "", {}, Box{10, 20, 300, 400}},
      {"only a crop box off the sheet", "/Parent 2 0 R /CropBox [700 800 900 1000]", "", {}, kLetter},
      {"crop inherited, media on the page", "/Parent 2 0 R /MediaBox [0 0 612 792]", "/CropBox [0 0 300 300]", {},
       Box{0, 0, 300, 300}},
  };
  // The name is printed on failure, since all the cases share this one line.
  for (const Case& c : cases) EXPECT_EQ(box_of(c.page, c.root, c.extra), c.want) << c.name;
}

// A page under `ancestors` intermediate nodes; only the topmost carries a MediaBox.
std::optional<Box> box_under(int ancestors) {
  // The page's Parent is object 4, the first intermediate node, and not the root in object 2. The
  // root is therefore outside the chain that the walk follows.
  std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                   "<< /Type /Page /Parent 4 0 R >>"};
  // Node k becomes object 4 + k and points to object 5 + k, the next one up. With 31 ancestors the
  // topmost is k = 30, object 34, which has the MediaBox and no Parent.
  for (int k = 0; k < ancestors; ++k) {
    const bool top = k + 1 == ancestors;
    objects.push_back("<< /Type /Pages " +
                      (top ? std::string("/MediaBox [0 0 100 200]") : "/Parent " + std::to_string(5 + k) + " 0 R") +
                      " >>");
  }
  auto doc = Document::load(testing::bytes_of(testing::build_pdf(objects)));
  EXPECT_TRUE(doc.has_value());
  return doc ? page_box(*doc, ObjectId{3, 0}) : std::nullopt;
}

TEST(PageBox, TheWalkExaminesThirtyTwoDictionaries) {
  // The page is the first dictionary examined, so 31 ancestors put the box in the 32nd and 32
  // ancestors put it in the 33rd, one past the limit.
  EXPECT_EQ(box_under(31), (Box{0, 0, 100, 200})) << "the page and 31 ancestors";
  EXPECT_EQ(box_under(32), std::nullopt);
}

TEST(PageBox, NumbersReadThroughOneReference) {
  // Object 2 is the array, object 3 the number 7 that its third element refers to, and object 4 a
  // string.
  auto doc = Document::load(testing::bytes_of(testing::build_pdf(
      {"<< /Type /Catalog >>", "[1 2.5 3 0 R /N]", "7", "(text)"})));
  ASSERT_TRUE(doc.has_value());
  const auto array = as_array(*doc->object(ObjectId{2, 0}));
  // Must stop the test here, because the lines below dereference the optional.
  ASSERT_TRUE(array.has_value());
  EXPECT_EQ(object_as_number(*doc, (*array)[0]), 1.0f);
  EXPECT_EQ(object_as_number(*doc, (*array)[1]), 2.5f);
  EXPECT_EQ(object_as_number(*doc, (*array)[2]), 7.0f);
  EXPECT_EQ(object_as_number(*doc, (*array)[3]), std::nullopt);
  EXPECT_EQ(object_as_number(*doc, *doc->object(ObjectId{4, 0})), std::nullopt);
}

}  // namespace
}  // namespace pdf_kestrel
