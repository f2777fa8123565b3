/*
 * Checks the rebuilding of cross-reference tables whose entries are 19 bytes long, on small PDF
 * files put together in memory. The helpers write the objects first and note their offsets, so
 * that table, trailer and startxref agree with the bytes. The tests then alter one detail, run the
 * rebuild and compare the output or expect nothing back. A rebuilt file is the input with tables
 * appended, so expected offsets count from the input's size. The last test covers the dictionary
 * text lookups alone.
 */
#include "pdf_kestrel/loading/xref_repair.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pdf_kestrel {
namespace {

// A small file: objects, then a table whose entries end with `eol`.
struct Fixture {
  std::string bytes;
  std::vector<std::size_t> offsets;
};

std::string entry(std::size_t offset, const char* eol, char flag = 'n', int gen = 0) {
  // The formatted part takes 18 bytes, so a one-byte `eol` gives a 19-byte entry and a two-byte
  // one gives 20.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%010zu %05d %c", offset, gen, flag);
  return std::string(buf) + eol;
}

Fixture one_table(const char* eol, const std::string& extra_trailer = "") {
  Fixture f;
  f.bytes = "%PDF-1.4\n";
  f.offsets.push_back(f.bytes.size());
  f.bytes += "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n";
  f.offsets.push_back(f.bytes.size());
  f.bytes += "2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\n";
  const std::size_t xref = f.bytes.size();
  f.bytes += "xref\n0 3\n" + entry(0, eol, 'f', 65535) + entry(f.offsets[0], eol) + entry(f.offsets[1], eol);
  f.bytes += "trailer\n<< /Size 3 /Root 1 0 R" + extra_trailer + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return f;
}

std::optional<std::string> rebuild(const std::string& s) {
  auto r = rebuild_xref_table(as_bytes(s));
  if (!r) return std::nullopt;
  return std::string(r->begin(), r->end());
}

TEST(XrefRebuild, AppendsNormalisedTableForNineteenByteEntries) {
  const Fixture f = one_table("\n");
  auto out = rebuild(f.bytes);
  ASSERT_TRUE(out);
  const std::string appended = "xref\n0 3\n" + entry(0, " \n", 'f', 65535) + entry(f.offsets[0], " \n") +
                               entry(f.offsets[1], " \n") + "trailer\n<< /Size 3 /Root 1 0 R >>\n";
  EXPECT_EQ(*out, f.bytes + appended + "\nstartxref\n" + std::to_string(f.bytes.size()) + "\n%%EOF\n");
}

TEST(XrefRebuild, LeavesAcceptableOrUnsafeTablesAlone) {
  EXPECT_FALSE(rebuild(one_table(" \n").bytes));
  EXPECT_FALSE(rebuild(one_table("\r\n").bytes));
  EXPECT_FALSE(rebuild(one_table("\n", " /XRefStm 10").bytes));
  EXPECT_FALSE(rebuild(one_table("\n", " /Prev 999999").bytes));
  // Nine-digit offset.
  std::string nine = one_table("\n").bytes;
  // Drops one zero, 16 characters to 15. The table's start lies before the edit, so startxref
  // still points at it.
  nine.replace(nine.find("0000000000 65535"), 16, "000000000 65535");
  EXPECT_FALSE(rebuild(nine));
  // startxref pointing at an object header.
  std::string obj = one_table("\n").bytes;
  // 10 is the length of "startxref\n", so `sx` is where the number begins.
  const std::size_t sx = obj.rfind("startxref\n") + 10;
  // Offset 9 is "1 0 obj", right after the nine-byte header line.
  obj.replace(sx, obj.find('\n', sx) - sx, "9");
  EXPECT_FALSE(rebuild(obj));
  // A /Prev that loops back onto its own table.
  std::string loop = one_table("\n").bytes;
  const std::size_t xref = loop.find("xref\n");
  // The extra key goes into the trailer, behind the table, so the offset measured in the first
  // file also holds in this one.
  loop = one_table("\n", " /Prev " + std::to_string(xref)).bytes;
  EXPECT_FALSE(rebuild(loop));
  EXPECT_FALSE(rebuild(""));
  EXPECT_FALSE(rebuild("%PDF-1.4 no tables at all %%EOF"));
}

TEST(XrefRebuild, RewritesAChainOldestFirstAndRelinksPrev) {
  Fixture f = one_table(" \n");
  // An update section with one-byte line ends, linked to the first table.
  const std::size_t first_xref = f.bytes.find("xref\n");
  const std::size_t obj3 = f.bytes.size();
  f.bytes += "3 0 obj (update) endobj\n";
  const std::size_t second_xref = f.bytes.size();
  f.bytes += "xref\n3 1\n" + entry(obj3, "\r") + "trailer\n<< /Size 4 /Root 1 0 R /Prev " +
             std::to_string(first_xref) + " >>\nstartxref\n" + std::to_string(second_xref) + "\n%%EOF\n";
  // The first table has 20-byte entries already, yet it is appended again together with the
  // 19-byte one.
  auto out = rebuild(f.bytes);
  ASSERT_TRUE(out);
  const std::size_t appended_first = f.bytes.size();
  const std::string tail = out->substr(appended_first);
  EXPECT_TRUE(tail.starts_with("xref\n0 3\n"));
  // Searching from the end of the input skips the original "xref\n3 1\n", which the output still
  // holds.
  const std::size_t appended_second = out->find("xref\n3 1\n", appended_first);
  ASSERT_NE(appended_second, std::string::npos);
  EXPECT_NE(out->find("/Prev " + std::to_string(appended_first) + " >>", appended_second), std::string::npos);
  EXPECT_TRUE(out->ends_with("\nstartxref\n" + std::to_string(appended_second) + "\n%%EOF\n"));
}

TEST(DictText, LooksUpKeysPastNestedValues) {
  // The "]" in "(x])" must not close the array, nor the escaped ")" end the last string.
  const std::string d = "<< /A [1 (x]) <</B 2>>] /Ref 12 0 R /Prev 42 /C (a\\)b) >>";
  auto pos = dict_text::lookup_key(as_bytes(d), "/Prev");
  ASSERT_TRUE(pos);
  EXPECT_EQ(d.substr(*pos, 2), "42");
  EXPECT_FALSE(dict_text::lookup_key(as_bytes(d), "/B"));
  // A mere prefix of "/Prev" is no match.
  EXPECT_FALSE(dict_text::lookup_key(as_bytes(d), "/Pre"));
  // Nesting deeper than 32 is refused rather than recursed into.
  std::string deep = "<< /A " + std::string(40, '[') + std::string(40, ']') + " /B 1 >>";
  EXPECT_FALSE(dict_text::lookup_key(as_bytes(deep), "/B"));
  auto ext = dict_text::dictionary_extent(as_bytes(d), 0);
  ASSERT_TRUE(ext);
  EXPECT_EQ(ext->second, d.size());
}

}  // namespace
}  // namespace pdf_kestrel
