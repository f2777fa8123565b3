/*
 * Lists of accepted and refused texts for the text form, followed by the line form.
 */
#include "pdf_kestrel/text/page_numbers.h"

#include <gtest/gtest.h>

#include "pdf_kestrel/test_pdf.h"

namespace pdf_kestrel {
namespace {

TEST(TextUtils, PageNumberTexts) {
  for (std::string yes : {"12", "-3-", "- 12 -", "Page", "page 4", "Page 4 of 10", "page of 10", "3 of 10", "page12"})
    EXPECT_TRUE(is_page_number_text(yes)) << yes;
  for (std::string no : {"12345", "p. 4", "page 4 of", "page x", "1 of 2 3", "", "Page 12 of the report"})
    EXPECT_FALSE(is_page_number_text(no)) << no;
  // The text form refuses this same string above; the line form lets words follow the number.
  EXPECT_TRUE(is_page_number_line("Page 12 of the report"));
  EXPECT_TRUE(is_page_number_line("Page 7 continued"));
  EXPECT_FALSE(is_page_number_line("page 7a"));
}

}  // namespace
}  // namespace pdf_kestrel
