/*
 * Checks that one table is shared and that typed options reach real libcurl handles, without
 * sending a request.
 */
#include "http/curl_library.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace morvanta {
namespace {

TEST(CurlLibrary, LoadsOnceAndCallsThrough) {
  const CurlLibrary& curl = curl_library();
  EXPECT_EQ(&curl, &curl_library());
  EXPECT_EQ(std::string(curl.easy_strerror(CURLE_OK)), "No error");
}

TEST(CurlLibrary, TypedSettersReachLibcurl) {
  const CurlLibrary& curl = curl_library();
  std::unique_ptr<CURL, decltype(curl.easy_cleanup)> easy(curl.easy_init(), curl.easy_cleanup);
  ASSERT_NE(easy, nullptr);
  EXPECT_EQ(curl.setopt(easy.get(), CURLOPT_URL, "http://127.0.0.1:1/"), CURLE_OK);
  // The L suffix matters: a plain 1000 is an int, which CurlOptionValue refuses at compile time.
  EXPECT_EQ(curl.setopt(easy.get(), CURLOPT_TIMEOUT_MS, 1000L), CURLE_OK);
  EXPECT_EQ(curl.setopt(easy.get(), CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0}), CURLE_OK);
  // A value libcurl rejects comes back as its error code, not a crash.
  EXPECT_EQ(curl.setopt(easy.get(), CURLOPT_PROTOCOLS_STR, "no-such-protocol"),
            CURLE_UNSUPPORTED_PROTOCOL);
  // Starts at -1 so that the 0 expected below shows getinfo wrote to it.
  long os_errno = -1;
  EXPECT_EQ(curl.getinfo(easy.get(), CURLINFO_OS_ERRNO, &os_errno), CURLE_OK);
  EXPECT_EQ(os_errno, 0);

  std::unique_ptr<CURLM, decltype(curl.multi_cleanup)> multi(curl.multi_init(), curl.multi_cleanup);
  ASSERT_NE(multi, nullptr);
  // nullptr has a type of its own, which CurlOptionValue admits separately; passed variadically,
  // it becomes a void*.
  EXPECT_EQ(curl.setopt(multi.get(), CURLMOPT_TIMERFUNCTION, nullptr), CURLM_OK);
}

}  // namespace
}  // namespace morvanta
