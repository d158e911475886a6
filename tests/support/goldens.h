// Golden files: text a test makes, compared with the file kept in the
// repository. With DIB_UPDATE_GOLDENS set to a true value (1, true, yes or
// on) the files are written instead; unset, empty or a false value (0,
// false, no, off) compares them, and any other value fails the test.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace dibtest {

// What a value of DIB_UPDATE_GOLDENS asks for: true to write, false to
// compare (also for no value), nothing for a value that says neither.
std::optional<bool> goldenUpdateAsked(const char* value);

// Whether this run writes the golden files (DIB_UPDATE_GOLDENS); a value
// that says neither fails the running test and compares.
bool updatingGoldens();

// Compares `text` with the golden file, naming the first line that differs
// ("have" the text, "want" the file); when updating, writes the file (and
// its folder) instead.
void expectGolden(const std::string& text, const std::filesystem::path& golden);

}  // namespace dibtest
