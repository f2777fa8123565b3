#pragma once
// The final clean-up of a conversion's markdown: dot leaders, blank runs, spaced and
// broken hyphens, lone page-number lines, bare URLs, blanks before closing punctuation
// and runs of empty lines. A fixed sequence of rewrites that never fails; its patterns
// are compiled once per process and shared by all threads.

#include <string>

#include "pdf_kestrel/stages.h"

namespace pdf_kestrel {

// The finished text; it always ends in exactly one line feed.
std::string postprocess_markdown(std::string text, const MarkdownOptions& options);

// Per line: the leading white space stays, every later run of blanks becomes one blank
// (a run at the line end too). Empty lines at the very start disappear.
void collapse_inner_spaces(std::string& text);

}  // namespace pdf_kestrel
