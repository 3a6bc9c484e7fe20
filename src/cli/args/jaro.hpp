// Similarity of words, for the "a similar ... exists" tips of usage errors.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvanta::cli::args {

// The Jaro similarity of two texts, compared by code point: 1 for equal
// texts (two empty ones included), 0 when one is empty or nothing matches.
double jaro(std::string_view a, std::string_view b);

// The candidates whose similarity to `word` is above 0.7, least similar
// first; equally similar ones keep their order. The best is the last.
std::vector<std::string> similar_words(std::string_view word,
                                       const std::vector<std::string>& candidates);

}  // namespace morvanta::cli::args
