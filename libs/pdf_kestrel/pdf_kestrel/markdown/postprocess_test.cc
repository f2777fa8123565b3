#include "pdf_kestrel/markdown/postprocess.h"

#include <gtest/gtest.h>

#include <string>

namespace pdf_kestrel {
namespace {

std::string post(const std::string& text, MarkdownOptions options = {}) { return postprocess_markdown(text, options); }

struct Case {
  const char* in;
  const char* want;
};

TEST(MarkdownPostprocess, BrokenWordsJoinOnTheTextsOwnEvidence) {
  const Case cases[] = {
      // Joined when the whole word occurs elsewhere, hyphenated when only the compound does.
      {"An inter- national treaty.\n\nThe international court.", "An international treaty.\n\nThe international court.\n"},
      {"An inter- national treaty.\n\nAn inter-national body.", "An inter-national treaty.\n\nAn inter-national body.\n"},
      // Without evidence either way the word was broken at a line end; a suspended hyphen
      // before a conjunction stays.
      {"An inter- national treaty.", "An international treaty.\n"},
      {"Com- pany law.", "Company law.\n"},
      {"A well- known, self- tested and high- er law.", "A well-known, self-tested and higher law.\n"},
      {"Pre- and post-war; first- or second-order.", "Pre- and post-war; first- or second-order.\n"},
      // A capital second part hyphenates, unless the joined word is known.
      {"The Anglo- Saxon era.", "The Anglo-Saxon era.\n"},
      {"The Anglo- Saxon era; anglosaxon.", "The AngloSaxon era; anglosaxon.\n"},
      // Both halves known words of four letters or more: hyphenated.
      {"A water- proof coat, water and proof.", "A water-proof coat, water and proof.\n"},
      // Broken inside emphasis: the markers between the halves go; unequal markers keep the text.
      {"**inter-** **national** and international", "**international** and international\n"},
      {"**inter-** *national* and international", "**inter-** *national* and international\n"},
      // More than 40 characters together stay whatever the sets hold.
      {"aaaaaaaaaaaaaaaaaaaa- bbbbbbbbbbbbbbbbbbbbb aaaaaaaaaaaaaaaaaaaabbbbbbbbbbbbbbbbbbbbb",
       "aaaaaaaaaaaaaaaaaaaa- bbbbbbbbbbbbbbbbbbbbb aaaaaaaaaaaaaaaaaaaabbbbbbbbbbbbbbbbbbbbb\n"},
      {"aaaaaaaaaaaaaaaaaaaa- bbbbbbbbbbbbbbbbbbbb aaaaaaaaaaaaaaaaaaaabbbbbbbbbbbbbbbbbbbb",
       "aaaaaaaaaaaaaaaaaaaabbbbbbbbbbbbbbbbbbbb aaaaaaaaaaaaaaaaaaaabbbbbbbbbbbbbbbbbbbb\n"},
      // Accented words lower-case fully before the look-up.
      {"\u00C9COLE- NATIONALE and \u00E9colenationale", "\u00C9COLENATIONALE and \u00E9colenationale\n"},
      // The halves are maximal letter runs of two letters or more, in any script; a run
      // starts after a digit; only one or two emphasis markers frame a broken word.
      {"x- national and xnational", "x- national and xnational\n"},
      {"xy- nation and ci- dessus; re- ceiving", "xy- nation and ci- dessus; receiving\n"},
      {"x2inter- national international", "x2international international\n"},
      {"\u043C\u0435\u0436- \u0434\u0443 and \u043C\u0435\u0436\u0434\u0443", "\u043C\u0435\u0436\u0434\u0443 and \u043C\u0435\u0436\u0434\u0443\n"},
      {"*inter-* *national* and international", "*international* and international\n"},
      {"***inter-*** ***national*** and international", "***inter-*** ***national*** and international\n"},
      // A join makes a new break visible to the next pass.
      {"inter- nation- al internation international", "international internation international\n"},
      // Spaced hyphens close between letters, once per chain; digits keep theirs.
      {"a - b - c and 1 - 2", "a-b - c and 1 - 2\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(post(c.in), c.want) << c.in;

  MarkdownOptions off;
  off.repair_hyphenation = 0;
  EXPECT_EQ(post("a - b and inter- national, international", off), "a - b and inter- national, international\n");
}

TEST(MarkdownPostprocess, CodeAndTableRowsKeepTheirBreaks) {
  // The repair leaves code and table rows alone, and code is no evidence; the spaced
  // hyphen reaches code, and the "]" and punctuation steps reach both.
  EXPECT_EQ(post("international\n\n```\ninter- national x - y [a ]\n```\n| inter- national , |"),
            "international\n\n```\ninter- national x-y [a]\n```\n| inter- national, |\n");
  EXPECT_EQ(post("```\nconation\n```\nco- nation"), "```\nconation\n```\nco- nation\n");
  // A cell keeps its spaced dash; the same words in prose around the table still close.
  EXPECT_EQ(post("CITIBANK - TRAVEL\n\n|9496|CITIBANK - TRAVEL|24.67|\n  | AMEX - HOTEL |\nVISA - FUEL"),
            "CITIBANK-TRAVEL\n\n|9496|CITIBANK - TRAVEL|24.67|\n  | AMEX - HOTEL |\nVISA-FUEL\n");
  // The closing fence goes through the rewrites like any line.
  EXPECT_EQ(post("international\n```\nx\n``` inter- national"), "international\n```\nx\n``` international\n");
}

TEST(MarkdownPostprocess, PageNumberLines) {
  const Case cases[] = {
      {"12", "\n"},
      {"Text\n\n12\n\nMore", "Text\n\nMore\n"},
      {"Text\npage 7\n---\nMore", "Text\n---\nMore\n"},
      {"Text\n12\n\n---", "Text\n\n---\n"},
      {"Text\n12\n\nMore", "Text\n12\n\nMore\n"},
      {"Text\n\nChapter 12\n\nMore", "Text\n\nChapter 12\n\nMore\n"},
      {"Text\n\n- 3 -", "Text\n"},
      // Lines after dropped ones move down over them, longer lines than the dropped too.
      {"Intro\n\n12\n\nA longer line after the number\n\n13\n\nand one more line",
       "Intro\n\nA longer line after the number\n\nand one more line\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(post(c.in), c.want) << c.in;
  MarkdownOptions off;
  off.strip_page_numbers = 0;
  EXPECT_EQ(post("12", off), "12\n");
}

TEST(MarkdownPostprocess, BareUrlsBecomeLinks) {
  const Case cases[] = {
      {"See https://example.org/a.", "See [https://example.org/a](https://example.org/a).\n"},
      {"(http://x.org/p?q=1), next", "([http://x.org/p?q=1](http://x.org/p?q=1)), next\n"},
      {"[site](https://example.org/a)", "[site](https://example.org/a)\n"},
      {"[see https://example.org/a here](x)", "[see https://example.org/a here](x)\n"},
      {"[a] then https://b.org", "[a] then [https://b.org](https://b.org)\n"},
      // The URL stops at any Unicode white space, here a no-break space.
      {"https://a.org/x\u00A0y", "[https://a.org/x](https://a.org/x)\u00A0y\n"},
      {"ftp://a.org and http://", "ftp://a.org and http://\n"},
      // A run of closing punctuation stays outside; the link needs two characters after
      // "//", one of them last; "http" before the real start does not move it.
      {"At https://a.org/x.,; next", "At [https://a.org/x](https://a.org/x).,; next\n"},
      {"http://a. and http://ab", "http://a. and [http://ab](http://ab)\n"},
      {"httphttps://a.org]", "http[https://a.org](https://a.org)]\n"},
      {"https://a.org/\u4E2D\u6587>", "[https://a.org/\u4E2D\u6587](https://a.org/\u4E2D\u6587)>\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(post(c.in), c.want) << c.in;
  MarkdownOptions off;
  off.linkify_urls = 0;
  EXPECT_EQ(post("https://a.org", off), "https://a.org\n");
}

TEST(MarkdownPostprocess, BlanksPunctuationAndEmptyLines) {
  const Case cases[] = {
      {"a , b", "a, b\n"},
      {"a ...", "a ...\n"},
      {"end .", "end.\n"},
      {"a ,b", "a ,b\n"},
      {"x ; |", "x; |\n"},
      {"[ a ] and [b  ]", "[ a] and [b]\n"},
      {"a\n\n\n\n\nb", "a\n\nb\n"},
      {"  lead  and   inner  \n\n\n", "lead and inner\n"},
      {"", "\n"},
      {" \n\t\n", "\n"},
      {"a\tb  c", "a\tb c\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(post(c.in), c.want) << c.in;

  MarkdownOptions leaders;
  leaders.collapse_dot_leaders = 1;
  EXPECT_EQ(post("Intro....... 4", leaders), "Intro ... 4\n");
  EXPECT_EQ(post("Intro....... 4"), "Intro....... 4\n");

  std::string text = "\n\nab  c  \n";
  collapse_inner_spaces(text);
  EXPECT_EQ(text, "ab c \n");
  text = "  a  b\n\n   c   d";
  collapse_inner_spaces(text);
  EXPECT_EQ(text, "  a b\n\n   c d");
  // Runs at a line's end, a line of spaces alone, and text moved down after a shortened run.
  text = "x  y   z    \n   \n w  v";
  collapse_inner_spaces(text);
  EXPECT_EQ(text, "x y z \n   \n w v");
}

TEST(MarkdownPostprocess, BlanksBeforeMarksAtEveryPlaceOfALongLine) {
  // A mark after a space at every place of a line longer than a few words of eight bytes, with
  // a second one near it, and runs of line feeds at every place.
  const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN";
  for (std::size_t at = 1; at < letters.size(); ++at) {
    const std::string head = letters.substr(0, at), tail = letters.substr(at);
    struct Case {
      std::string in, want;
    };
    const Case cases[] = {
        {head + " , " + tail, head + ", " + tail + "\n"},
        {head + " ; " + tail + " .", head + "; " + tail + ".\n"},
        {head + " .. " + tail, head + " .. " + tail + "\n"},
        {head + " ,x " + tail, head + " ,x " + tail + "\n"},
        {head + " , , " + tail, head + ",, " + tail + "\n"},
        {"[" + head + " ] [" + tail + " ]", "[" + head + "] [" + tail + "]\n"},
        {head + "\n\n\n\n" + tail + "\n\n\n", head + "\n\n" + tail + "\n"},
        {head + "\n\n" + tail, head + "\n\n" + tail + "\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(post(c.in), c.want) << c.in;
  }
}

TEST(MarkdownPostprocess, RunsOfSpacesAnywhereInALongLineKeepOneSpace) {
  // A run of two to four spaces at every place of a line longer than a few blocks of eight,
  // alone and beside single spaces, with one more run near the end.
  const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN";
  for (std::size_t at = 1; at < letters.size(); ++at)
    for (const std::size_t run : {2, 3, 4})
      for (const bool single_before : {false, true}) {
        std::string line = letters, want = letters;
        line.insert(at, std::string(run, ' '));
        want.insert(at, " ");
        if (single_before && at > 2) {
          line.insert(at - 2, " ");
          want.insert(at - 2, " ");
        }
        line += "  z";
        want += " z";
        std::string text = line + "\n" + line;
        collapse_inner_spaces(text);
        EXPECT_EQ(text, want + "\n" + want) << "run of " << run << " at " << at;
      }
}

TEST(MarkdownPostprocess, LargeInputsStayLinear) {
  // A one-line paragraph of many broken words, and invalid UTF-8 mixed in: finishes and
  // keeps every byte it does not rewrite.
  std::string line;
  for (int i = 0; i < 20000; ++i) line += "inter- national \xFF ";
  line += "international";
  const std::string out = post(line);
  EXPECT_EQ(out.find("inter-"), std::string::npos);
  EXPECT_NE(out.find("international \xFF international"), std::string::npos);
}

}  // namespace
}  // namespace pdf_kestrel
