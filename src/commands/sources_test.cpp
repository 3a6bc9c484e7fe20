/*
 * Pins the text shown for a new source, spacing included.
 */
#include "commands/sources.hpp"

#include <gtest/gtest.h>

namespace morvanta {
namespace {

TEST(CreatedSourceText, NameIdThenTheIndentedUrl) {
  records::Source source;
  source.id = "src_1";
  // The outer spaces must survive: names are printed untrimmed, hence the doubled blanks expected
  // below.
  source.name = " Shop hooks ";
  source.url = "https://hooks.example.test/src_1";
  EXPECT_EQ(created_source_text(source),
            "Created  Shop hooks  (src_1). Send webhooks to:\n"
            "  https://hooks.example.test/src_1\n");
}

}  // namespace
}  // namespace morvanta
