/*
 * Runs body_lines on JSON, plain text and a missing body, and compares all the lines.
 */
#include "view/body_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace morvanta::view {
namespace {

using Lines = std::vector<std::string>;

records::Event with_body(std::optional<std::string> text) {
  records::Event event;
  // Independent of the text's real length; it shows only when the text is missing.
  event.summary.size = 7;
  event.body.text = std::move(text);
  return event;
}

TEST(BodyLines, JsonSortedTextByLinesOrTheSize) {
  struct Case {
    std::optional<std::string> text;
    Lines lines;
  };
  // An empty line between two line feeds is kept, while an empty text gives no lines at all. The
  // control character \x07 comes out as U+FFFD.
  const std::vector<Case> cases{
      {R"({"z":1,"a":{"y":null,"b":[1,2]}})",
       {"{", "  \"a\": {", "    \"b\": [", "      1,", "      2", "    ],", "    \"y\": null",
        "  },", "  \"z\": 1", "}"}},
      {"plain\r\ntext\n", {"plain", "text"}},
      {"a\n\nb", {"a", "", "b"}},
      {"bell\x07", {"bell\uFFFD"}},
      {"", {}},
      {std::nullopt, {"(7 bytes, not text)"}},
  };
  for (const Case& c : cases) EXPECT_EQ(body_lines(with_body(c.text)), c.lines);
}

}  // namespace
}  // namespace morvanta::view
