#include "listen/answer_head.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace morvanta::listen {
namespace {

TEST(HeadSize, EndsPastTheFirstEmptyLineHoweverItsLinesEnd) {
  struct Case {
    std::string_view bytes;
    std::size_t size;
  };
  for (const Case& c : {Case{"HTTP/1.1 200 OK\r\nA: 1\r\n\r\nbody", 25}, Case{"HTTP/1.1 200 OK\nA: 1\n\nbody", 22},
                        Case{"HTTP/1.1 200 OK\nA: 1\n\r\nbody", 23}, Case{"HTTP/1.1 200 OK\r\n\r\n", 19},
                        Case{"HTTP/1.1 200 OK\r\nA: 1\r\n", std::string_view::npos},
                        Case{"HTTP/1.1 200 OK\r\nA: 1\r\n\r", std::string_view::npos}}) {
    EXPECT_EQ(head_size(c.bytes), c.size) << c.bytes;
  }
}

TEST(MayBeHead, WhatCanStillBeTheStartOfAHead) {
  for (std::string_view bytes : {"", "HT", "HTTP/1.1 200 OK\r", "HTTP/1.1 200 OK\nA: 1\n", "HTTP/1.1 200 OK\r\n"}) {
    EXPECT_TRUE(may_be_head(bytes)) << bytes;
  }
  for (std::string_view bytes : {"SSH-2.0-OpenSSH", "http/1.1 200", "HTTP/1.1 200 OK\rA: 1"}) {
    EXPECT_FALSE(may_be_head(bytes)) << bytes;
  }
}

TEST(ParserHead, EndsEachLineInCrLfAndLeavesOutWhatTheReportLeavesOut) {
  struct Case {
    std::string_view head;
    std::string_view parsed;  // empty: taken as it is
  };
  for (const Case& c : {
           Case{"HTTP/1.1 200 OK\r\nA: 1\r\n\r\n", ""},
           Case{"HTTP/1.1 200 OK\nA: 1\n\n", "HTTP/1.1 200 OK\r\nA: 1\r\n\r\n"},
           // A bare LF ends its line: the next field is a field of its own.
           Case{"HTTP/1.1 200 OK\r\nA: 1\nContent-Length: 2\r\n\r\n",
                "HTTP/1.1 200 OK\r\nA: 1\r\nContent-Length: 2\r\n\r\n"},
           Case{"HTTP/1.1 200 OK\r\nX-Caf\xe9: 1\r\nB: 2\r\n\r\n", "HTTP/1.1 200 OK\r\nB: 2\r\n\r\n"},
           // A field left out goes with the lines folded into it; a kept one keeps them.
           Case{"HTTP/1.1 200 OK\r\nX-A : 1\r\n more\r\nB: 2\r\n folded\r\n\r\n",
                "HTTP/1.1 200 OK\r\nB: 2\r\n folded\r\n\r\n"},
           Case{"HTTP/1.1 200 OK\r\nC: a\x01z\r\n\r\n", "HTTP/1.1 200 OK\r\n\r\n"},
           // What says where the body ends stays as it came, for its check to judge.
           Case{"HTTP/1.1 200 OK\r\nContent-Length: 2\xa0\r\nC: a\x01z\r\n\r\n",
                "HTTP/1.1 200 OK\r\nContent-Length: 2\xa0\r\n\r\n"},
           Case{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\x01\r\n\r\n", ""},
           // A line without a colon stays, for its parser to refuse.
           Case{"HTTP/1.1 200 OK\r\nno colon\r\n\r\n", ""},
       }) {
    EXPECT_EQ(parser_head(c.head), c.parsed) << c.head;
  }
}

TEST(FramingFields, AsTheTargetSentThemInTheirOrder) {
  using Fields = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(framing_fields("HTTP/1.1 200 OK\r\nContent-Length: 2\xa0\r\nX-A: 1\ntransfer-encoding:  gzip\r\n"
                           " chunked\r\n\r\n"),
            (Fields{{"Content-Length", "2\xa0"}, {"transfer-encoding", "gzip chunked"}}));
  EXPECT_EQ(framing_fields("HTTP/1.1 200 OK\r\nX-A: 1\r\n\r\n"), Fields{});
}

}  // namespace
}  // namespace morvanta::listen
