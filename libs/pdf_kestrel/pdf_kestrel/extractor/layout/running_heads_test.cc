#include "pdf_kestrel/extractor/layout/running_heads.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pdf_kestrel/extractor/layout/test_builders.h"

namespace pdf_kestrel {
namespace {

using testing::item;
using Items = std::vector<TextItem>;
using Texts = std::vector<std::string>;

// A page of 20 body lines 12 apart from y 700 down, with what `extra` adds to it.
Items page_of(std::uint32_t page, const std::function<void(Items&, std::uint32_t)>& extra) {
  Items items;
  for (int line = 0; line < 20; ++line)
    items.push_back(item("body line " + std::to_string(page) + "." + std::to_string(line))
                        .at(54, 700 - 12.0f * static_cast<float>(line))
                        .width(400)
                        .page(page));
  extra(items, page);
  return items;
}

Items document(std::uint32_t pages, const std::function<void(Items&, std::uint32_t)>& extra) {
  Items out;
  for (std::uint32_t p = 1; p <= pages; ++p)
    for (TextItem& t : page_of(p, extra)) out.push_back(std::move(t));
  return out;
}

Texts flagged(const Items& items) {
  const std::vector<bool> flags = running_head_flags(items);
  EXPECT_EQ(flags.size(), items.size());
  Texts out;
  for (std::size_t k = 0; k < items.size(); ++k)
    if (flags[k]) out.push_back(items[k].text + "@" + std::to_string(items[k].page));
  return out;
}

TEST(RunningHeads, KeysMaskNumbersAfterTheFirstCharacter) {
  EXPECT_EQ(running_text_key("  Vol. 12 (3) "), "Vol. # (#)");
  EXPECT_EQ(running_text_key("US 11,402,318 B2"), "US #,#,# B#");
  EXPECT_EQ(running_text_key("1 Reports from the divisions"), "1 Reports from the divisions");
  EXPECT_EQ(running_text_key("47699"), "47699");
}

TEST(RunningHeads, RepeatedHeadsAndFeetGoOnEveryPage) {
  auto patent = [](Items& items, std::uint32_t page) {
    items.push_back(item("US 11,402,318 B2").at(270, 748).width(80).page(page));
    items.push_back(item("Aug. 2, 2022").at(500, 748).width(50).page(page));
    items.push_back(item(std::to_string(47698 + page)).at(540, 40).width(20).page(page));
    items.push_back(item("Journal of Examination, no. " + std::to_string(page)).at(54, 40).width(200).page(page));
  };
  // Two pages are enough, and the first page loses its copy too; the foot's page number
  // goes with the words on its line.
  EXPECT_EQ(flagged(document(2, patent)),
            (Texts{"US 11,402,318 B2@1", "Aug. 2, 2022@1", "47699@1", "Journal of Examination, no. 1@1",
                   "US 11,402,318 B2@2", "Aug. 2, 2022@2", "47700@2", "Journal of Examination, no. 2@2"}));
}

TEST(RunningHeads, WhatStaysInTheBody) {
  struct Case {
    const char* name;
    Items items;
  };
  const Case cases[] = {
      {"one page", document(1, [](Items& items, std::uint32_t page) {
         items.push_back(item("Journal of Examination").at(54, 748).width(200).page(page));
       })},
      // A footnote repeated under every page starts with its own number.
      {"footnotes", document(3, [](Items& items, std::uint32_t page) {
         items.push_back(item(std::to_string(page) + " Reports from the divisions").at(54, 60).width(200).page(page));
       })},
      {"another height", document(2, [](Items& items, std::uint32_t page) {
         items.push_back(item("Journal of Examination").at(54, page == 1 ? 748 : 740).width(200).page(page));
       })},
      // The same text as the first body line of each page: no gap sets it apart.
      {"a body line", document(2, [](Items& items, std::uint32_t page) {
         items.push_back(item("Claims continued").at(54, 712).width(200).page(page));
       })},
      // A title whose date repeats keeps its date: heads go as whole lines.
      {"part of a line", document(2, [](Items& items, std::uint32_t page) {
         items.push_back(item(page == 1 ? "Loan Rates" : "Investment Loan Rates").at(54, 748).width(150).page(page));
         items.push_back(item("Effective 9 April 2019").at(260, 748).width(120).page(page));
       })},
      {"text on 2 of 10 pages", document(10, [](Items& items, std::uint32_t page) {
         if (page <= 2) items.push_back(item("Journal of Examination").at(54, 748).width(200).page(page));
       })},
  };
  for (const Case& c : cases) EXPECT_EQ(flagged(c.items), Texts{}) << c.name;
}

// A head needs two letters in its key, ASCII or not; the characters beside A-Z and a-z in
// ASCII are no letters, and a page number with one letter beside it is left to the
// page-number rules.
TEST(RunningHeads, HeadsNeedTwoLetters) {
  struct Case {
    const char* head;
    bool flagged;
  };
  const Case cases[] = {
      {"Zz", true},
      {"Ωμ", true},
      {"Revue générale", true},
      {"@[`{ 12", false},
      {"A 12", false},
      {"Ω 12", false},
      {"A\u00B7\u2014 12", false},
  };
  for (const Case& c : cases) {
    const std::string head = c.head;
    const Items items = document(2, [&](Items& list, std::uint32_t page) {
      list.push_back(item(head).at(54, 748).width(100).page(page));
    });
    const Texts expected = c.flagged ? Texts{head + "@1", head + "@2"} : Texts{};
    EXPECT_EQ(flagged(items), expected) << c.head;
  }
}

// On pages of only a few lines a line larger than the body confirms no head: each page of a
// short generated report opens with its section's heading. A head that long pages confirm
// still goes on a figure page, and a small foot under short pages is confirmed by them.
TEST(RunningHeads, ShortPagesLoseConfirmedHeadsButConfirmNone) {
  auto short_page = [](Items& items, std::uint32_t page, int lines) {
    items.push_back(item("Section " + std::to_string(page) + " of the gear housing").at(72, 700).width(250).size(18).page(page));
    items.push_back(item("Gear housing service notes").at(200, 40).width(150).size(8).page(page));
    for (int line = 0; line < lines; ++line)
      items.push_back(item("Page " + std::to_string(page) + " body line " + std::to_string(line))
                          .at(72, 640 - 16.0f * static_cast<float>(line))
                          .width(300)
                          .page(page));
  };
  Items sections;
  for (std::uint32_t page = 1; page <= 3; ++page) short_page(sections, page, 6);
  EXPECT_EQ(flagged(sections), (Texts{"Gear housing service notes@1", "Gear housing service notes@2", "Gear housing service notes@3"}));

  auto head = [](Items& items, std::uint32_t page) {
    items.push_back(item("Journal of Examination, no. " + std::to_string(page)).at(54, 748).width(200).page(page));
  };
  Items with_figure_page = document(2, head);
  with_figure_page.push_back(item("Journal of Examination, no. 3").at(54, 748).width(200).page(3));
  for (int line = 0; line < 4; ++line)
    with_figure_page.push_back(item("Figure 3 label " + std::to_string(line)).at(54, 500 - 12.0f * static_cast<float>(line)).width(100).page(3));
  EXPECT_EQ(flagged(with_figure_page),
            (Texts{"Journal of Examination, no. 1@1", "Journal of Examination, no. 2@2", "Journal of Examination, no. 3@3"}));
}

TEST(RunningHeads, StampsTurnedInTheMargin) {
  auto stamped = [](Items& items, std::uint32_t page) {
    TextItem stamp = item("clerk on DESK7 with PROPOSALS").at(20, 400).width(10).page(page);
    stamp.rotation = 90;
    items.push_back(stamp);
  };
  EXPECT_EQ(flagged(document(2, stamped)),
            (Texts{"clerk on DESK7 with PROPOSALS@1", "clerk on DESK7 with PROPOSALS@2"}));
  // A page set sideways: all its text is turned, and it is the body.
  Items sideways = document(2, stamped);
  for (TextItem& t : sideways) t.rotation = 90;
  EXPECT_EQ(flagged(sideways), Texts{});
}

}  // namespace
}  // namespace pdf_kestrel
