/*
 * Parses small font dictionaries, passes them through stand_in_fonts and checks which names come
 * back with strokes_embolden set.
 */
#include "pdf_kestrel/extractor/run_steps.h"

#include <gtest/gtest.h>

#include "pdf_kestrel/extractor/page_interpreter.h"

namespace pdf_kestrel {
namespace {

TEST(RunSteps, StrokesEmboldenTheTextOfOutlineFontsOnly) {
  std::map<std::string, Object> fonts;
  for (const auto& [name, dict] : std::vector<std::pair<std::string, std::string>>{
           {"F0", "<< /Subtype /Type0 >>"},   {"F1", "<< /Subtype /Type1 >>"},
           {"F2", "<< /Subtype /MMType1 >>"}, {"F3", "<< /Subtype /TrueType >>"},
           {"F4", "<< /Subtype /Type3 >>"},   {"F5", "<< /Subtype (Type1) >>"},
           {"F6", "<< >>"}})
    fonts.emplace(name, Object::parse(dict));
  std::set<std::string> emboldening;
  for (const auto& [name, font] : stand_in_fonts(fonts))
    if (font.strokes_embolden) emboldening.insert(name);
  // F5 gives its subtype as a string instead of a name and F6 has none, so neither is expected,
  // and nor is the Type3 font F4.
  EXPECT_EQ(emboldening, (std::set<std::string>{"F0", "F1", "F2", "F3"}));
}

}  // namespace
}  // namespace pdf_kestrel
