// Tables of real documents through the whole document entry: the page's markdown must hold
// the table as a pipe table with the hand-written cells and shape. The expectations are the
// quality bench's (bench/pdf_import/tables.json), so the bench and this test cannot drift.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "pdf_kestrel/lib.h"
#include "pdf_kestrel/test_pdf.h"
#include "missing.h"

namespace pdf_kestrel {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// As the bench compares cells: bold marks and line breaks dropped, NFKC, white space runs
// collapsed to one blank and trimmed.
std::string cell_norm(std::string text) {
  for (std::size_t at; (at = text.find("**")) != std::string::npos;) text.erase(at, 2);
  for (std::size_t at; (at = text.find("<br>")) != std::string::npos;) text.replace(at, 4, " ");
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  if (U_SUCCESS(status)) {
    const icu::UnicodeString normal = nfkc->normalize(icu::UnicodeString::fromUTF8(text), status);
    if (U_SUCCESS(status)) {
      text.clear();
      normal.toUTF8String(text);
    }
  }
  std::istringstream words(text);
  std::string out;
  for (std::string word; words >> word;) out += (out.empty() ? "" : " ") + word;
  return out;
}

bool is_rule_row(const std::string& line) {
  return line.find("---") != std::string::npos &&
         line.find_first_not_of("|-: ") == std::string::npos;
}

// The pipe tables of a page's markdown, each as rows of normalised cells. One pipe opens a
// row and one closes it, so "||a|" is an empty cell before "a".
std::vector<Rows> pipe_tables(const std::string& markdown) {
  std::vector<Rows> tables;
  Rows current;
  std::istringstream in(markdown + "\n");
  for (std::string line; std::getline(in, line);) {
    const auto first = line.find_first_not_of(' ');
    const auto last = line.find_last_not_of(' ');
    const std::string s = first == std::string::npos ? "" : line.substr(first, last - first + 1);
    if (!s.starts_with('|')) {
      if (!current.empty()) tables.push_back(std::move(current));
      current.clear();
      continue;
    }
    if (is_rule_row(s)) continue;
    const std::string body = s.size() > 1 && s.ends_with('|') ? s.substr(1, s.size() - 2) : s.substr(1);
    std::vector<std::string> cells;
    std::size_t start = 0;
    for (std::size_t bar; (bar = body.find('|', start)) != std::string::npos; start = bar + 1)
      cells.push_back(cell_norm(body.substr(start, bar - start)));
    cells.push_back(cell_norm(body.substr(start)));
    current.push_back(std::move(cells));
  }
  return tables;
}

std::size_t columns(const Rows& rows) {
  std::size_t n = 0;
  for (const auto& row : rows) n = std::max(n, row.size());
  return n;
}

// Whether `found` is the expected table: the same rows, or for a part of a larger table its
// rows in a run, and the expected shape (rows when known, columns).
bool matches(const Rows& want, bool partial, std::optional<std::size_t> want_rows, std::size_t want_columns,
             const Rows& found) {
  if (columns(found) != want_columns) return false;
  if (want_rows && found.size() != *want_rows) return false;
  if (!partial) return found == want;
  return std::search(found.begin(), found.end(), want.begin(), want.end()) != found.end();
}

std::string show(const std::vector<Rows>& tables) {
  std::string out;
  for (const Rows& t : tables) {
    out += "table " + std::to_string(t.size()) + " x " + std::to_string(columns(t)) + ":\n";
    for (std::size_t r = 0; r < std::min<std::size_t>(t.size(), 8); ++r) {
      for (const auto& cell : t[r]) out += "[" + cell + "]";
      out += "\n";
    }
  }
  return out.empty() ? "no pipe table\n" : out;
}

struct Case {
  const char* label;  // the test's name
  const char* file;
  int page;
  const char* name;  // the table's name in the set
};

// One of each kind the conversion gets whole today; the set also holds the tables it still
// gets wrong, which the quality bench scores.
const Case kCases[] = {
    {"CellsLabelledByRowAndColumn", "issue-466-example.pdf", 1, "Light table style"},
    {"RowsOfShadedBoxes", "pr-138-example.pdf", 1, "home loan rates, first three of Complete"},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.file << " p" << c.page; }

class SharedTables : public ::testing::TestWithParam<Case> {};

TEST_P(SharedTables, ComeOutAsPipeTablesWithTheirCellsAndShape) {
  const Case& c = GetParam();
  const std::filesystem::path expectations = PDFK_TABLE_EXPECTATIONS;
  if (!std::filesystem::is_regular_file(expectations)) ZENTROVA_MISSING() << expectations << " is absent";
  const auto path = testing::shared_pdf(std::string("pdfplumber-tests/") + c.file);
  if (!path) ZENTROVA_MISSING() << "the shared PDFs are absent";
  const auto fixtures = nlohmann::json::parse(testing::read_file(expectations.string()), nullptr, false);
  ASSERT_TRUE(fixtures.is_object() && fixtures.contains("tables")) << expectations << " is not the table set";
  const auto entry = std::find_if(fixtures["tables"].begin(), fixtures["tables"].end(), [&](const auto& t) {
    return t.value("file", "") == c.file && t.value("page", 0) == c.page && t.value("name", "") == c.name;
  });
  ASSERT_NE(entry, fixtures["tables"].end()) << "no table \"" << c.name << "\" in " << expectations;

  Rows want;
  for (const auto& row : (*entry)["rows"]) {
    want.emplace_back();
    for (const auto& cell : row) want.back().push_back(cell_norm(cell.get<std::string>()));
  }
  const bool partial = entry->value("partial", false);
  std::optional<std::size_t> want_rows = want.size();
  std::size_t want_columns = columns(want);
  if (const auto shape = entry->find("shape"); shape != entry->end()) {
    want_rows = (*shape)[0].is_null() ? std::nullopt : std::optional<std::size_t>((*shape)[0].get<std::size_t>());
    want_columns = (*shape)[1].get<std::size_t>();
  }

  auto result = pdf_document_to_markdown(as_bytes(testing::read_file(*path)),
                                         std::vector<std::uint32_t>{static_cast<std::uint32_t>(c.page - 1)});
  ASSERT_TRUE(result) << result.error().display();
  ASSERT_EQ(result->pages.size(), 1u);
  EXPECT_FALSE(result->pages[0].needs_ocr);
  const auto tables = pipe_tables(result->pages[0].markdown);
  EXPECT_TRUE(std::any_of(tables.begin(), tables.end(),
                          [&](const Rows& t) { return matches(want, partial, want_rows, want_columns, t); }))
      << "expected " << (want_rows ? std::to_string(*want_rows) : std::string("?")) << " x " << want_columns
      << " holding the rows of \"" << c.name << "\", found:\n"
      << show(tables);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SharedTables, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace pdf_kestrel
