// Feeds arbitrary argument vectors to the command-line parser: the input is
// split on NUL bytes into the words after the program name. Whatever the
// words, the parser must end with matches, help, a version or a usage error,
// and both renderings of its text must succeed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/args/parser.hpp"
#include "cli/cli_from_matches.hpp"
#include "cli/definition.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace args = morvanta::cli::args;
  static const args::Command root = morvanta::cli::cli_command();

  std::vector<std::string> words{"morvanta"};
  std::string word;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      words.push_back(std::move(word));
      word.clear();
    } else {
      word.push_back(static_cast<char>(data[i]));
    }
  }
  words.push_back(std::move(word));

  args::ParseOutcome outcome = args::parse(root, words);
  if (outcome.kind == args::ParseOutcome::Kind::matched) {
    // The definition guarantees what the conversion needs: it must not fail.
    (void)morvanta::cli::cli_from_matches(std::move(outcome.matches));
  } else {
    const std::string plain = morvanta::render(outcome.text, false);
    const std::string styled = morvanta::render(outcome.text, true);
    if (plain.empty() || styled.size() < plain.size()) __builtin_trap();
  }
  return 0;
}
