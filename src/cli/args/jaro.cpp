/*
 * Scores how alike two words are and uses the score to pick suggestions for a mistyped word.
 * `jaro` decodes both texts to code points, pairs equal characters that lie close together and
 * combines the share of pairs with how many are out of order; similar_words filters and sorts
 * candidates by that score.
 */
#include "cli/args/jaro.hpp"

#include <algorithm>
#include <utility>

#include "cli/args/utf8.hpp"

namespace morvanta::cli::args {

double jaro(std::string_view a_text, std::string_view b_text) {
  const std::vector<char32_t> a = code_points(a_text);
  const std::vector<char32_t> b = code_points(b_text);
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;

  const std::size_t half = std::max(a.size(), b.size()) / 2;
  // How far apart two equal characters may be and still pair: 2 for lengths of 6. The test for 0
  // keeps the unsigned subtraction from wrapping.
  const std::size_t range = half > 0 ? half - 1 : 0;
  std::vector<bool> a_flags(a.size()), b_flags(b.size());
  std::size_t matches = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::size_t lo = i > range ? i - range : 0;
    const std::size_t hi = std::min(b.size(), i + range + 1);
    for (std::size_t j = lo; j < hi; ++j) {
      // A character of `b` is claimed once, so a repeated letter in `a` needs its own partner.
      if (!b_flags[j] && a[i] == b[j]) {
        a_flags[i] = b_flags[j] = true;
        ++matches;
        break;
      }
    }
  }
  if (matches == 0) return 0.0;

  std::size_t transpositions = 0;
  std::size_t j = 0;
  // Both texts have the same number of flagged characters, so `j` finds a partner for each one.
  // "martha" and "marhta" differ at t/h and h/t: 2 mismatches, halved to 1, giving (1 + 1 + 5/6) /
  // 3 = 0.944.
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!a_flags[i]) continue;
    while (!b_flags[j]) ++j;
    if (a[i] != b[j]) ++transpositions;
    ++j;
  }
  transpositions /= 2;

  const double m = static_cast<double>(matches);
  return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) +
          static_cast<double>(matches - transpositions) / m) /
         3.0;
}

std::vector<std::string> similar_words(std::string_view word,
                                       const std::vector<std::string>& candidates) {
  std::vector<std::pair<double, std::string>> scored;
  for (const std::string& candidate : candidates) {
    const double score = jaro(word, candidate);
    if (score > 0.7) scored.emplace_back(score, candidate);
  }
  // Ascending, so callers take the best suggestion with back(); the stable sort keeps ties in
  // candidate order.
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<std::string> out;
  out.reserve(scored.size());
  for (auto& [score, candidate] : scored) out.push_back(std::move(candidate));
  return out;
}

}  // namespace morvanta::cli::args
