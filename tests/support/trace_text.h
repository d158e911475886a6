// Reading trace text: the trace with the parts of property tags that say
// nothing but the tag's number left out, where two texts part, and counts
// of a piece of text.
#pragma once

#include <cstddef>
#include <string>

namespace dibtest {

// The trace without the 17 lines of each property tag that carry nothing
// but its number: the outer OutTagBegin (identifier, property, value) stays.
std::string condensed(const std::string& trace);

// Empty when `have` and `want` are the same text; otherwise where they part:
// "line N:" and the line of each ("have", "want"), or that they differ only
// in the newline at the end.
std::string firstDifference(const std::string& have, const std::string& want);

// How many times `what` occurs in `text` (occurrences may overlap).
size_t countOf(const std::string& text, const std::string& what);

}  // namespace dibtest
