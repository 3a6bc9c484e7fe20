/*
 * Checks opening and binding against the C library, and the two ways of failing through a table of
 * cases.
 */
#include "platform/shared_library.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/error.hpp"

namespace morvanta {
namespace {

TEST(SharedLibrary, BindsAFunctionOfALibraryOpenedBySoname) {
  SharedLibrary libc("libc.so.6");
  EXPECT_EQ(libc.soname(), "libc.so.6");
  decltype(&std::strlen) length = nullptr;
  libc.bind(length, "strlen");
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length("morvanta"), 8u);
}

TEST(SharedLibrary, OpeningTwiceGivesTheSameLibrary) {
  SharedLibrary first("libc.so.6");
  SharedLibrary second("libc.so.6");
  EXPECT_EQ(first.symbol("strlen"), second.symbol("strlen"));
}

struct FailureCase {
  const char* soname;
  const char* symbol;  // null: the open itself fails
  std::string message;
};

class SharedLibraryFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(SharedLibraryFailure, SaysWhichLibraryAndWhy) {
  const FailureCase& c = GetParam();
  try {
    SharedLibrary library(c.soname);
    // Stops here if the open unexpectedly worked, before a null name could reach symbol().
    ASSERT_NE(c.symbol, nullptr) << "the open should have failed";
    library.symbol(c.symbol);
    FAIL() << "no error thrown";
  } catch (const Error& error) {
    EXPECT_EQ(std::string(error.what()), c.message);
    // The front of the chain is the context that load_error adds, without the reason.
    EXPECT_EQ(error.chain().front().text, std::string("could not load ") + c.soname);
  }
}

// In the first row the loader's own text begins with the library's name and a colon, which
// loader_reason cuts off, so the name appears once. In the second the reason is put together by
// symbol(), not taken from the loader.
INSTANTIATE_TEST_SUITE_P(
    Table, SharedLibraryFailure,
    testing::Values(
        FailureCase{"libmorvanta-missing.so.0", nullptr,
                    "could not load libmorvanta-missing.so.0: cannot open shared object file: "
                    "No such file or directory"},
        FailureCase{"libc.so.6", "morvanta_missing_function",
                    "could not load libc.so.6: undefined symbol: morvanta_missing_function"}));

}  // namespace
}  // namespace morvanta
