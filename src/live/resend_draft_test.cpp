/*
 * Checks how header names are classified and what a draft takes from a stored event. The first
 * test puts single names through both predicates; the others build an event with event_with and
 * compare the request, the two header lists and the query that come out.
 */
#include "live/resend_draft.hpp"

#include <gtest/gtest.h>

namespace morvanta::live {
namespace {

struct HeaderCase {
  const char* name;
  bool forwarded;
  bool resent;
};

TEST(HeaderClassification, InfrastructureAndSecretNames) {
  // Beside the plain matches stand names that only come close: "X-Forwarded" and "cf" lack the
  // dash of their prefix, "Set-Cookie" merely contains a listed name, and the empty name matches
  // nothing.
  const std::vector<HeaderCase> cases{
      {"Host", false, false},
      {"X-Forwarded-For", false, false},
      {"x-forwarded-proto", false, false},
      {"CF-Connecting-IP", false, false},
      {"Cf-Ray", false, false},
      {"Cdn-Loop", false, false},
      {"X-REAL-IP", false, false},
      {"True-Client-IP", false, false},
      {"Connection", false, false},
      {"content-length", false, false},
      {"Transfer-Encoding", false, false},
      {"X-Forwarded", true, true},
      {"cf", true, true},
      {"Authorization", true, false},
      {"Proxy-Authorization", true, false},
      {"Cookie", true, false},
      {"X-Api-Key", true, false},
      {"api-key", true, false},
      {"Stripe-Signature", true, false},
      {"X-Hub-Signature-256", true, false},
      {"X-Slack-TOKEN", true, false},
      {"X-Webhook-Secret", true, false},
      {"Content-Type", true, true},
      {"User-Agent", true, true},
      {"Set-Cookie", true, true},
      {"", true, true},
      {"Hoſt", true, true},  // non-ASCII letters are not folded
  };
  for (const HeaderCase& c : cases) {
    // Negated because the predicate names what is held back, while the table says what is
    // forwarded.
    EXPECT_EQ(!is_infrastructure_header(c.name), c.forwarded) << c.name;
    EXPECT_EQ(is_resendable_header(c.name), c.resent) << c.name;
  }
}

records::Event event_with(std::string target, std::optional<std::string> text) {
  records::Event event;
  event.summary.id = "evt_1";
  event.summary.method = "POST";
  event.summary.target = std::move(target);
  // Host is dropped from both lists and Authorization from one, so the lists must differ. The
  // repeated X-Tag with different values shows that neither order nor duplicates are lost.
  event.headers = {{"Host", "example.com"},   {"X-Tag", "1"},
                   {"Authorization", "Bearer x"}, {"X-Tag", "2"},
                   {"Content-Type", "application/json"}};
  // The base64 body is the same whatever text is passed, so an event without text still has a
  // body.
  event.body = records::Body{std::move(text), "eyJhIjoxfQ=="};
  return event;
}

using Pairs = std::vector<HeaderPair>;

TEST(ResendDraft, CopiesTheRequestAndBothHeaderLists) {
  const ResendDraft draft = resend_draft(event_with("/hooks/in?a=1&b=2", R"({"a":1})"));
  EXPECT_EQ(draft.request.id, "evt_1");
  EXPECT_EQ(draft.request.method, "POST");
  // The path of the target, "/hooks/in", is not carried over; only its query is.
  EXPECT_EQ(draft.request.path, "/");
  EXPECT_EQ(draft.request.query, "a=1&b=2");
  EXPECT_EQ(draft.request.body, "eyJhIjoxfQ==");
  EXPECT_EQ(draft.request.headers, (Pairs{{"X-Tag", "1"},
                                          {"Authorization", "Bearer x"},
                                          {"X-Tag", "2"},
                                          {"Content-Type", "application/json"}}));
  // Compared with the request's headers, only Authorization is missing here, and both X-Tag values
  // keep their order.
  EXPECT_EQ(draft.headers,
            (Pairs{{"X-Tag", "1"}, {"X-Tag", "2"}, {"Content-Type", "application/json"}}));
  EXPECT_EQ(draft.method, "POST");
  EXPECT_EQ(draft.body_text, R"({"a":1})");
}

TEST(ResendDraft, QueryIsEverythingAfterTheFirstQuestionMark) {
  struct Case {
    const char* target;
    const char* query;
  };
  // In "/a?b?c" the first "?" is at index 2, and the second one stays in the query. No "?" and a
  // "?" at the very end both give an empty query.
  for (const Case& c : {Case{"/a?b?c", "b?c"}, Case{"/a", ""}, Case{"/a?", ""}, Case{"?x", "x"}}) {
    EXPECT_EQ(draft_request(event_with(c.target, std::nullopt)).query, c.query) << c.target;
  }
  // A body without text gives an empty string, not an error.
  EXPECT_EQ(resend_draft(event_with("/", std::nullopt)).body_text, "");
}

}  // namespace
}  // namespace morvanta::live
