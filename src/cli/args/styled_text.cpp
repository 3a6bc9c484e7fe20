/*
 * Trims by copying out the runs, shortening or dropping those at one end, and rebuilding the text
 * from what is left, so the remaining text keeps its styles.
 */
#include "cli/args/styled_text.hpp"

#include <string>
#include <vector>

#include "platform/ascii.hpp"

namespace morvanta::cli::args {
namespace {

StyledText from_runs(const std::vector<StyledRun>& runs) {
  StyledText out;
  for (const StyledRun& run : runs) out.append(run.text, run.style);
  return out;
}

}  // namespace

void trim_end(StyledText& text) {
  std::vector<StyledRun> runs = text.runs();
  while (!runs.empty()) {
    std::string& last = runs.back().text;
    while (!last.empty() && is_ascii_space(last.back())) last.pop_back();
    if (!last.empty()) break;
    runs.pop_back();
  }
  text = from_runs(runs);
}

void trim_start_lines(StyledText& text) {
  std::vector<StyledRun> runs = text.runs();
  while (!runs.empty()) {
    std::string& first = runs.front().text;
    std::size_t cut = 0;
    // Cuts just past the last newline before real text: "\r\n\nab" gives cut 3 and leaves "ab". A
    // space stops the scan, so indentation survives.
    for (std::size_t i = 0; i < first.size(); ++i) {
      if (first[i] == '\n') {
        cut = i + 1;
      } else if (first[i] != '\r') {
        break;
      }
    }
    first.erase(0, cut);
    if (!first.empty()) break;
    runs.erase(runs.begin());
  }
  text = from_runs(runs);
}

}  // namespace morvanta::cli::args
