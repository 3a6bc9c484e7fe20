/*
 * Checks the class given to libcurl result codes, and when curl_error adds the system's error as a
 * cause. The error's chain holds the HTTP failure first and its cause, if there is one, second, so
 * a chain of size 1 means that no cause was added.
 */
#include "http/curl_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

#include "http/curl_library.hpp"

namespace morvanta {
namespace {

struct Case {
  CURLcode code;
  HttpFailure failure;
};

class CurlFailureTest : public testing::TestWithParam<Case> {};

TEST_P(CurlFailureTest, Classifies) { EXPECT_EQ(curl_failure(GetParam().code), GetParam().failure); }

// CURLE_RECV_ERROR is `other` here although it may carry a system cause: the class and the cause
// are decided separately.
INSTANTIATE_TEST_SUITE_P(
    Codes, CurlFailureTest,
    testing::Values(Case{CURLE_COULDNT_RESOLVE_HOST, HttpFailure::connect},
                    Case{CURLE_COULDNT_RESOLVE_PROXY, HttpFailure::connect},
                    Case{CURLE_COULDNT_CONNECT, HttpFailure::connect},
                    Case{CURLE_PROXY, HttpFailure::connect},
                    Case{CURLE_SSL_CONNECT_ERROR, HttpFailure::connect},
                    Case{CURLE_PEER_FAILED_VERIFICATION, HttpFailure::connect},
                    Case{CURLE_SSL_CACERT_BADFILE, HttpFailure::connect},
                    Case{CURLE_OPERATION_TIMEDOUT, HttpFailure::timeout},
                    Case{CURLE_GOT_NOTHING, HttpFailure::other},
                    Case{CURLE_RECV_ERROR, HttpFailure::other},
                    Case{CURLE_PARTIAL_FILE, HttpFailure::other},
                    Case{CURLE_TOO_MANY_REDIRECTS, HttpFailure::other},
                    Case{CURLE_UNSUPPORTED_PROTOCOL, HttpFailure::other},
                    Case{CURLE_URL_MALFORMAT, HttpFailure::other}));

TEST(CurlError, ConnectionRefusalCarriesTheSystemError) {
  Error error = curl_error(CURLE_COULDNT_CONNECT, "Failed to connect to 127.0.0.1 port 9", ECONNREFUSED);
  // This must stop the test when it fails, as the lines below index both entries.
  ASSERT_EQ(error.chain().size(), 2u);
  EXPECT_EQ(error.chain()[0].kind, ErrorKind::http_client);
  EXPECT_EQ(error.chain()[0].http, HttpFailure::connect);
  EXPECT_EQ(error.chain()[0].text, "Failed to connect to 127.0.0.1 port 9");
  EXPECT_EQ(error.chain()[1].kind, ErrorKind::io);
  // The raw errno was turned into a std::errc code, so it can be compared with the portable name.
  EXPECT_EQ(error.chain()[1].code, std::errc::connection_refused);
  EXPECT_EQ(error.chain()[1].text, "Connection refused");
}

TEST(CurlError, ResetWhileReadingCarriesTheSystemError) {
  Error error = curl_error(CURLE_RECV_ERROR, "Recv failure", ECONNRESET);
  ASSERT_EQ(error.chain().size(), 2u);
  // The reset came after connecting, yet it is kept, since a receive failure comes from the socket
  // as well.
  EXPECT_EQ(error.chain()[1].code, std::errc::connection_reset);
}

TEST(CurlError, StaleSystemErrorIsLeftOutOfOtherFailures) {
  // libcurl keeps the errno of an earlier connection attempt; a TLS failure
  // after it must not look like a refused connection.
  Error error = curl_error(CURLE_PEER_FAILED_VERIFICATION, "SSL: certificate mismatch", ECONNREFUSED);
  // ECONNREFUSED would pass the check on errno values, so it is the result code alone that keeps
  // it out.
  EXPECT_EQ(error.chain().size(), 1u);
}

TEST(CurlError, WithoutDetailUsesLibcurlsTextForTheCode) {
  Error error = curl_error(CURLE_GOT_NOTHING, "", 0);
  EXPECT_EQ(error.chain().size(), 1u);
  // With an empty detail the text comes from the code. The std::string makes this a comparison of
  // characters, not of addresses.
  EXPECT_EQ(std::string(error.what()), curl_library().easy_strerror(CURLE_GOT_NOTHING));
}

TEST(CurlError, WouldBlockIsNoCause) {
  // The code here is one that may carry a cause, so only the check on the errno value can leave it
  // out.
  EXPECT_EQ(curl_error(CURLE_COULDNT_CONNECT, "x", EINPROGRESS).chain().size(), 1u);
}

}  // namespace
}  // namespace morvanta
