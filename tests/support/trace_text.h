// Reading trace text: the trace with the parts of property tags that say
// nothing but the tag's number left out, and counts of a piece of text.
#pragma once

#include <cstddef>
#include <string>

namespace dibtest {

// The trace without the 17 lines of each property tag that carry nothing
// but its number: the outer OutTagBegin (identifier, property, value) stays.
std::string condensed(const std::string& trace);

// How many times `what` occurs in `text` (occurrences may overlap).
size_t countOf(const std::string& text, const std::string& what);

}  // namespace dibtest
