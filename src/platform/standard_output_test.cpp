/*
 * Checks that a write error counts as a vanished reader only when a broken pipe and the standard
 * output context come together, whatever context is added on top.
 */
#include "platform/standard_output.hpp"

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "platform/error.hpp"

namespace morvanta {
namespace {

TEST(StandardOutputTest, OnlyAClosedPipeUnderStandardOutputMeansTheReaderWentAway) {
  struct Case {
    int code;
    std::string context;
    bool gone;
  };
  // The last two rows keep the broken pipe but change the context, so the errno alone cannot pass.
  const Case cases[] = {
      {EPIPE, std::string(writing_standard_output), true},
      {ENOSPC, std::string(writing_standard_output), false},
      {EIO, std::string(writing_standard_output), false},
      {EPIPE, std::string(writing_standard_error), false},
      {EPIPE, "sending the answer", false},
  };
  for (const Case& c : cases) {
    const Error error = Error::from_errno(c.code).context(c.context);
    EXPECT_EQ(is_output_reader_gone(error), c.gone) << c.context << ": " << error.what();
    // Context a caller puts on top changes nothing.
    EXPECT_EQ(is_output_reader_gone(Error(error).context("printing the list")), c.gone);
  }
  // The right words alone are not enough, as no broken pipe lies beneath them.
  EXPECT_FALSE(is_output_reader_gone(Error("writing to standard output")));
}

}  // namespace
}  // namespace morvanta
