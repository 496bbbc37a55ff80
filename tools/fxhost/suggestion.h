// "Did you mean": the known word nearest to a mistyped one.
#pragma once

#include <string>
#include <vector>

namespace fxtools {

// Lower case without blanks, hyphens or underscores: "Base delay" = "base-delay".
std::string normalised(const std::string& text);

// Edits (insertions, deletions, substitutions, swaps of two neighbours)
// between two words, compared as normalised().
size_t editDistance(const std::string& a, const std::string& b);

// The candidate nearest to `word` when it is near enough to be what was
// meant (edits to a third of its letters, rounded, at least one), else "". A word that
// begins a single candidate also suggests it ("tap" -> "tapline").
std::string closestWord(const std::string& word, const std::vector<std::string>& candidates);

// " (did you mean 'X'?)" for the closest candidate, else "".
std::string didYouMean(const std::string& word, const std::vector<std::string>& candidates);

// "a, b, c": the candidates in a line.
std::string joined(const std::vector<std::string>& words, const char* separator = ", ");

} // namespace fxtools
