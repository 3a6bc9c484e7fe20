#include "platform/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace morvanta {
namespace {

TEST(Error, KindStaysRecognisableBeneathContext) {
  Error e = Error::api(404, "no such event").context("could not get evt_1 in Shop (dev)").context("outer");
  EXPECT_TRUE(e.is(ErrorKind::api));
  EXPECT_EQ(e.underlying().status, 404);
  EXPECT_STREQ(e.what(), "outer: could not get evt_1 in Shop (dev): no such event");
}

TEST(Error, CausesFollowInOrder) {
  Error e = Error("could not reach http://x/").caused_by(
      Error::http_client(HttpFailure::connect, "connect failed").caused_by(
          Error::io(std::make_error_code(std::errc::connection_refused), "refused")));
  ASSERT_EQ(e.chain().size(), 3u);
  EXPECT_EQ(e.chain()[1].kind, ErrorKind::http_client);
  EXPECT_EQ(e.chain()[2].code, std::errc::connection_refused);
  EXPECT_TRUE(e.is(ErrorKind::message));
}

TEST(ErrorFromErrno, TheCodeWithTheSystemsText) {
  const Error e = Error::from_errno(ENOENT);
  EXPECT_TRUE(e.is(ErrorKind::io));
  EXPECT_EQ(e.underlying().code, std::errc::no_such_file_or_directory);
  EXPECT_STREQ(e.what(), "No such file or directory");
}

TEST(ErrorFromErrno, ErrnoAsItIsUnderAContext) {
  errno = EACCES;
  const Error e = Error::from_errno("writing x");
  EXPECT_TRUE(e.is(ErrorKind::io));
  EXPECT_EQ(e.chain()[0].kind, ErrorKind::context);
  EXPECT_STREQ(e.what(), "writing x: Permission denied");
}

}  // namespace
}  // namespace morvanta
