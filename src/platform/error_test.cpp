/*
 * Checks how errors are chained, classified and turned into text, comparing kinds, codes and the
 * exact joined message. The errno and system-error cases expect the system's own wording, so they
 * depend on the platform's message texts.
 */
#include "platform/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

namespace morvanta {
namespace {

TEST(Error, KindStaysRecognisableBeneathContext) {
  // The context added last comes first in the text, and neither one hides the api link's kind or
  // status.
  Error e = Error::api(404, "no such event").context("could not get evt_1 in Shop (dev)").context("outer");
  EXPECT_TRUE(e.is(ErrorKind::api));
  EXPECT_EQ(e.underlying().status, 404);
  EXPECT_STREQ(e.what(), "outer: could not get evt_1 in Shop (dev): no such event");
}

// Nested caused_by calls append whole chains: the inner http_client and io links follow the outer
// message, which makes three. The first link that is not context decides the kind, so the causes
// do not alter it.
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
  // Set by hand in place of a failing call, directly before errno is read.
  errno = EACCES;
  const Error e = Error::from_errno("writing x");
  EXPECT_TRUE(e.is(ErrorKind::io));
  EXPECT_EQ(e.chain()[0].kind, ErrorKind::context);
  EXPECT_STREQ(e.what(), "writing x: Permission denied");
}

TEST(ErrorFromException, OursAsItIsSystemErrorsAsIo) {
  const Error ours = Error::from_exception(std::make_exception_ptr(Error("no")));
  EXPECT_STREQ(ours.what(), "no");

  // The Boost code becomes a std::error_code on the way in and must still compare equal to the
  // std::errc value.
  const Error boost_error = Error::from_exception(std::make_exception_ptr(
      boost::system::system_error(boost::asio::error::connection_refused)));
  EXPECT_TRUE(boost_error.is(ErrorKind::io));
  EXPECT_EQ(boost_error.underlying().code, std::errc::connection_refused);
  EXPECT_STREQ(boost_error.what(), "Connection refused");

  // "writing" is absent from the expected text because from_exception takes the code's message,
  // not what().
  const Error std_error = Error::from_exception(std::make_exception_ptr(
      std::system_error(std::make_error_code(std::errc::broken_pipe), "writing")));
  EXPECT_TRUE(std_error.is(ErrorKind::io));
  EXPECT_STREQ(std_error.what(), "Broken pipe");
}

TEST(ErrorFromException, AnythingElseIsRethrown) {
  EXPECT_THROW(Error::from_exception(std::make_exception_ptr(std::logic_error("bug"))),
               std::logic_error);
}

// The kind is decode rather than json, because the reader's error lies beneath as a cause.
TEST(ErrorDecode, ItsOwnKindOverTheReadersMessage) {
  const Error e = Error::decode(Error::json("missing field `id` at line 1 column 2"));
  EXPECT_TRUE(e.is(ErrorKind::decode));
  EXPECT_STREQ(e.what(), "error decoding response body: missing field `id` at line 1 column 2");
}

}  // namespace
}  // namespace morvanta
