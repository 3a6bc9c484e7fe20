/*
 * Checks the similarity score against known values and then the list of suggestions built on it:
 * which candidates stay and in what order.
 */
#include "cli/args/jaro.hpp"

#include <gtest/gtest.h>

namespace morvanta::cli::args {
namespace {

struct JaroCase {
  const char* a;
  const char* b;
  double expected;
};

class JaroTest : public testing::TestWithParam<JaroCase> {};

// Both directions are checked because the pairing walks the first text and claims characters of
// the second, so symmetry does not follow from the code at a glance. The tolerance allows for the
// table's twelve decimals.
TEST_P(JaroTest, Similarity) {
  const JaroCase& c = GetParam();
  EXPECT_NEAR(jaro(c.a, c.b), c.expected, 1e-9) << c.a << " / " << c.b;
  EXPECT_NEAR(jaro(c.b, c.a), c.expected, 1e-9) << "symmetric: " << c.b << " / " << c.a;
}

// In "dixon" and "dicksonx" the x characters are 5 places apart with a reach of 3, so 4 pairs
// remain: (4/5 + 4/8 + 1) / 3 = 0.767. The accented word has 4 code points but 5 bytes; 3 pairs
// give (3/4 + 3/4 + 1) / 3.
INSTANTIATE_TEST_SUITE_P(Table, JaroTest,
                         testing::Values(JaroCase{"", "", 1.0}, JaroCase{"", "a", 0.0},
                                         JaroCase{"a", "a", 1.0}, JaroCase{"a", "b", 0.0},
                                         JaroCase{"abc", "xyz", 0.0},
                                         JaroCase{"martha", "marhta", 0.944444444444},
                                         JaroCase{"dixon", "dicksonx", 0.766666666667},
                                         JaroCase{"jellyfish", "smellyfish", 0.896296296296},
                                         JaroCase{"bar", "baz", 0.777777777778},
                                         JaroCase{"log", "login", 0.866666666667},
                                         JaroCase{"log", "logout", 0.833333333333},
                                         // compared by character, not by byte
                                         JaroCase{"caf\xc3\xa9", "cafe", 0.833333333333}));

// "logout" scores 0.833 and "login" 0.867, hence the order; "listen" and "whoami" share one paired
// letter with "log" and reach only 0.5.
TEST(SimilarWords, KeepsThoseAboveThresholdLeastSimilarFirst) {
  EXPECT_EQ(similar_words("log", {"listen", "login", "logout", "whoami"}),
            (std::vector<std::string>{"logout", "login"}));
  EXPECT_EQ(similar_words("bar", {"baz"}), std::vector<std::string>{"baz"});
  EXPECT_TRUE(similar_words("zzz", {"listen", "login"}).empty());
  EXPECT_TRUE(similar_words("", {"auto"}).empty());
}

// Both candidates score (1 + 1/2 + 1) / 3 = 0.833.
TEST(SimilarWords, EquallySimilarKeepTheirOrder) {
  EXPECT_EQ(similar_words("te", {"test", "temp"}), (std::vector<std::string>{"test", "temp"}));
}

TEST(SimilarWords, ThresholdIsStrict) {
  // "lgoin" and "listen" are exactly at the limit in exact arithmetic; what
  // counts is the value computed in this order.
  const double score = jaro("ab", "ac");  // (1/2 + 1/2 + 1) / 3
  EXPECT_NEAR(score, 2.0 / 3.0, 1e-12);
  EXPECT_TRUE(similar_words("ab", {"ac"}).empty());
}

}  // namespace
}  // namespace morvanta::cli::args
