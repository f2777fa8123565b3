/*
 * Checks the repair that adds the missing slash to bare structure type names, first on short byte
 * strings and then on a whole PDF built in memory. The first test compares exact output, so it
 * also shows what must stay untouched. The second follows one patched file through the log and the
 * markdown entry point.
 */
#include "pdf_kestrel/loading/structure_tree.h"

#include <gtest/gtest.h>

#include "pdf_kestrel/lib.h"
#include "pdf_kestrel/test_pdf.h"

namespace pdf_kestrel {
namespace {

using testing::bytes_of;

// Goes through Bytes and back so that inputs and results can be written and compared as plain
// text.
std::string fix(const std::string& s) {
  Bytes out = fix_bare_struct_names(bytes_of(s));
  return std::string(out.begin(), out.end());
}

TEST(StructureNames, BareStandardNamesGetTheirSlash) {
  // The repair returns early unless the input holds "/StructTreeRoot", so a case that expects a
  // change needs this prefix.
  const std::string root = "/StructTreeRoot 5 0 R ";
  struct Case {
    std::string in, out;
  } cases[] = {
      {root + "<< /S P\n/K 1 >>", root + "<< /S /P\n/K 1 >>"},
      {root + "<< /S Table>> >>", root + "<< /S /Table>> >>"},
      {root + "<< /S Sect/K 2 >>", root + "<< /S /Sect/K 2 >>"},
      {root + "<< /S H1 >> << /S H >>", root + "<< /S /H1 >> << /S /H >>"},
      {root + "/S TD", root + "/S /TD"},
      {root + "<< /S Paragraph >> << /S /P >> << /S Foo >>", root + "<< /S Paragraph >> << /S /P >> << /S Foo >>"},
      // Without a structure tree nothing is touched.
      {"<< /S P\n>>", "<< /S P\n>>"},
      // Stream data may hold the bytes by chance: it is passed over.
      {root + "<< /Length 9 >>\nstream\n/S P\nxyz\nendstream << /S P >>",
       root + "<< /Length 9 >>\nstream\n/S P\nxyz\nendstream << /S /P >>"},
      {root + "<< >>stream\r\n/S P /S P\r\nendstream", root + "<< >>stream\r\n/S P /S P\r\nendstream"},
  };
  // Printing the input on failure tells which table row broke.
  for (const Case& c : cases) EXPECT_EQ(fix(c.in), c.out) << c.in;
}

TEST(StructureNames, PatchIsLoggedAndTheFileStillLoads) {
  testing::LogCapture log("pdf_kestrel::structure_tree");
  auto objs = testing::pages_document(1);
  objs[0] = "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 5 0 R >>";
  objs.push_back("<< /Type /StructTreeRoot /K 6 0 R >>");
  objs.push_back("<< /Type /StructElem /S P\n/P 5 0 R /Pg 3 0 R /K 0 >>");
  const std::string pdf = testing::build_pdf(objs);
  // Shows that the fixture really holds a bare name; otherwise loading it below would prove
  // nothing about patched files.
  ASSERT_NE(fix(pdf), pdf);
  // The loader has not run yet, so this message can only come from the direct call above.
  EXPECT_NE(log.text().find("fix_bare_struct_names: patched /S P → /S /P"), std::string::npos);
  // The inserted byte moves the later objects; the entry loads the file all the same.
  auto result = pdf_document_to_markdown(as_bytes(pdf), std::nullopt);
  ASSERT_TRUE(result) << result.error().display();
  ASSERT_EQ(result->pages.size(), 1u);
  EXPECT_NE(result->pages[0].markdown.find("Page 1"), std::string::npos);
}

}  // namespace
}  // namespace pdf_kestrel
