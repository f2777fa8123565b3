// pdm-check FILE [RECORD]: reads FILE strictly and prints "ok" or the error
// with its causes. Without RECORD the file is checked as any JSON value;
// with it, as that record or tagged value (a list of them when RECORD ends
// in "[]"); PatentDocument reads a whole document as the store does.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "patent_document_model/document.h"
#include "patent_document_model/document_root.h"
#include "patent_document_model/records.h"

namespace {

template <class Read>
int report(const Read& r) {
  if (!r) {
    std::cout << r.error().display_for_log() << "\n";
    return 1;
  }
  std::cout << "ok\n";
  return 0;
}

template <class T>
int check_as(const std::string& text) {
  return report(pdm::read_document<T>(text));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: pdm-check FILE [RECORD | RECORD[]]\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "pdm-check: cannot open " << argv[1] << "\n";
    return 2;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  if (argc == 2) {
    auto r = pdm::check_json(text);
    if (!r) {
      std::cout << pdm::escape_control(r.error().display()) << "\n";
      return 1;
    }
    std::cout << "ok\n";
    return 0;
  }
  const std::string record = argv[2];
  if (record == "PatentDocument") return report(pdm::parse_patent_document(text));
  if (record == "PatentDocument[]") return check_as<std::vector<pdm::PatentDocument>>(text);
#define PDM_CHECK_RECORD(T)                                           \
  if (record == #T) return check_as<pdm::T>(text);                    \
  if (record == #T "[]") return check_as<std::vector<pdm::T>>(text);
  PDM_CHECK_RECORD(FamilyMember)
  PDM_CHECK_RECORD(Figure)
  PDM_CHECK_RECORD(StateEntry)
  PDM_CHECK_RECORD(Node)
  PDM_CHECK_RECORD(Block)
  PDM_CHECK_RECORD(ClaimContent)
  PDM_CHECK_RECORD(Citation)
#undef PDM_CHECK_RECORD
  std::cerr << "pdm-check: no reader for record " << record << "\n";
  return 2;
}
