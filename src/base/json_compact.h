#pragma once
// Our own scan, kept on purpose: whether text is byte for byte what the JSON
// library's writer gives is a question neither that library nor simdjson answers.
//
// Recognising JSON text that is already in the form the JSON library's
// compact writer gives (no spaces, UTF-8 kept, members in their order, as
// written by dump() of an ordered value). Such text can be sent on as it
// stands: reading it into a tree only to write the tree out again gives the
// same bytes.
#include <string_view>

namespace zentrova::base {

// True when `text` is one JSON value that reading into an ordered value and
// writing that compactly gives back byte for byte, with arrays and objects
// nested at most `max_depth` deep (the root container counting as the first
// level). False for everything else, valid JSON included: spaces, escapes the
// writer spells otherwise ("\/", "\u00e9"), a member named twice, numbers the
// writer spells otherwise ("1e2", "-0", integers beyond 64 bits); such text
// has to take the long way through a tree. Never throws.
bool is_compact_json(std::string_view text, int max_depth);

}  // namespace zentrova::base
