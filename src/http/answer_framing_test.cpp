/*
 * Checks how an HTTP/1 answer's body framing is read, first from lists of header fields and then
 * from raw chunked bytes. The header tests hand a whole list to framing_fault or is_chunked and
 * compare the answer. The body test feeds a table of byte strings to a ChunkedBody, which carries
 * its state from one call of next to the following one. Each string must give the same content,
 * trailers, end state and count of bytes left over however it is cut up.
 */
#include "http/answer_framing.hpp"

#include <gtest/gtest.h>

namespace morvanta {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Where a length and a coding are both present, their order picks the message, so the table holds
// both orders. The long run of nines is all digits, yet it is more than 64 bits can hold (about
// 1.8e19) and so is a bad length too.
TEST(FramingFault, ReadsTheFieldsAsBeastsParserDoes) {
  struct Case {
    Fields fields;
    std::optional<std::string> fault;
  };
  for (const Case& c : {
           Case{{}, std::nullopt},
           Case{{{"Content-Length", "2"}}, std::nullopt},
           Case{{{"content-length", "2"}, {"Content-Length", "2, 2"}}, std::nullopt},
           Case{{{"Transfer-Encoding", "chunked"}}, std::nullopt},
           Case{{{"Content-Length", "2"}, {"Content-Length", "3"}}, "multiple Content-Length"},
           Case{{{"Content-Length", "2, 3"}}, "multiple Content-Length"},
           Case{{{"Content-Length", "+2"}}, "bad Content-Length"},
           Case{{{"Content-Length", "0x2"}}, "bad Content-Length"},
           Case{{{"Content-Length", ""}}, "bad Content-Length"},
           Case{{{"Content-Length", "2,"}}, "bad Content-Length"},
           Case{{{"Content-Length", "99999999999999999999999"}}, "bad Content-Length"},
           Case{{{"Content-Length", "2"}, {"Transfer-Encoding", "chunked"}}, "bad Transfer-Encoding"},
           Case{{{"Transfer-Encoding", "identity"}, {"Content-Length", "2"}}, "bad Content-Length"},
           Case{{{"Transfer-Encoding", "gzip, chunked"}}, std::nullopt},
           Case{{{"Transfer-Encoding", "chunked\xa0"}}, "bad Transfer-Encoding"},
           Case{{{"Transfer-Encoding", "chun ked"}}, "bad Transfer-Encoding"},
           Case{{{"Content-Length", "2\x01"}}, "bad Content-Length"},
       }) {
    // The first field's value labels a failed case. The case with no fields has no first one to
    // index, hence the check.
    EXPECT_EQ(framing_fault(c.fields), c.fault) << (c.fields.empty() ? "" : c.fields[0].second);
  }
}

TEST(IsChunked, AsLibcurlReadsTransferEncoding) {
  EXPECT_TRUE(is_chunked({{"Transfer-Encoding", "chunked"}}));
  EXPECT_TRUE(is_chunked({{"transfer-encoding", "gzip, CHUNKED"}}));
  EXPECT_TRUE(is_chunked({{"Transfer-Encoding", "chunked, gzip"}}));
  EXPECT_TRUE(is_chunked({{"Transfer-Encoding", "gzip"}, {"Transfer-Encoding", " chunked "}}));
  EXPECT_FALSE(is_chunked({{"Transfer-Encoding", "identity"}}));
  // A coding has to match as a whole: one that merely ends in "chunked" does not count.
  EXPECT_FALSE(is_chunked({{"Transfer-Encoding", "xchunked"}}));
  // The field name has to match as a whole too, so the "chunked" under a longer name is passed
  // over.
  EXPECT_FALSE(is_chunked({{"X-Transfer-Encoding", "chunked"}, {"Content-Length", "2"}}));
}

struct ChunkedCase {
  const char* name;
  std::string bytes;
  std::string content;
  std::vector<std::string> trailers;
  // `open` stands for bytes that ran out before the body's end, when neither ended() nor broken()
  // is true.
  enum { open, ended, broken } end;
  std::size_t left = 0;  // bytes after the body's end, not taken
};

class ChunkedBodyRead : public ::testing::TestWithParam<ChunkedCase> {};

// The same body, its bytes given at once or one by one.
TEST_P(ChunkedBodyRead, AsLibcurlReadsIt) {
  const auto& c = GetParam();
  // The second pass, with a step of 1, splits each line, CRLF and chunk across calls, so it fails
  // if anything needed later is not kept in the ChunkedBody.
  for (const std::size_t step : {c.bytes.size(), std::size_t{1}}) {
    SCOPED_TRACE(step);
    ChunkedBody body;
    std::string content;
    std::vector<std::string> trailers;
    std::size_t left = 0;
    for (std::size_t at = 0; at < c.bytes.size(); at += step) {
      std::string_view bytes = std::string_view(c.bytes).substr(at, step);
      // One span can yield several pieces, so next is called until it gives none; only then is the
      // span spent, or the body ended or broken.
      for (;;) {
        const ChunkedBody::Piece piece = body.next(bytes);
        if (piece.kind == ChunkedBody::Piece::Kind::none) break;
        // Content may come in parts, such as "o" and then "k" with a step of 1, so the parts are
        // joined before they are compared. A trailer is expected whole, as one piece.
        if (piece.kind == ChunkedBody::Piece::Kind::content) content.append(piece.text);
        if (piece.kind == ChunkedBody::Piece::Kind::trailer) trailers.emplace_back(piece.text);
      }
      // After the end next takes nothing, so what is still in the span lies beyond the body. The
      // 17 bytes of "HTTP/1.1 200 OK\r\n" add up to 17 either as one span or as 17 spans of 1.
      if (body.ended()) left += bytes.size();
    }
    EXPECT_EQ(content, c.content);
    EXPECT_EQ(trailers, c.trailers);
    EXPECT_EQ(body.ended(), c.end == ChunkedCase::ended);
    EXPECT_EQ(body.broken(), c.end == ChunkedCase::broken);
    EXPECT_EQ(left, c.left);
  }
}

// The limits come in pairs: sixteen and seventeen digits both spell the size 2, and only the count
// of digits, leading zeros included, breaks the second. 8000000000000000 is 2^63, one more than a
// signed 64-bit offset holds, so it breaks before any data. A broken body keeps what it yielded
// earlier: "okk" with size 2 gives "ok" before the extra "k" breaks it, and "X-T: 1" is yielded at
// its CR, before the wrong byte after it is seen.
INSTANTIATE_TEST_SUITE_P(
    Table, ChunkedBodyRead,
    ::testing::Values(
        ChunkedCase{"Whole", "2\r\nok\r\n0\r\n\r\n", "ok", {}, ChunkedCase::ended},
        ChunkedCase{"Chunks", "2\r\nok\r\na\r\n0123456789\r\n0\r\n\r\n", "ok0123456789", {},
                    ChunkedCase::ended},
        ChunkedCase{"BareLineFeeds", "2\nok\n0\n\n", "ok", {}, ChunkedCase::ended},
        ChunkedCase{"ExtensionsAndUpperCase", "A;x=\"1\"\r\n0123456789\r\n00;y\r\n\r\n", "0123456789",
                    {}, ChunkedCase::ended},
        ChunkedCase{"Trailers", "2\r\nok\r\n0\r\nX-T: 1\r\nX-U: 2\n\r\n", "ok", {"X-T: 1", "X-U: 2"},
                    ChunkedCase::ended},
        ChunkedCase{"BytesAfterTheEnd", "2\r\nok\r\n0\r\n\r\nHTTP/1.1 200 OK\r\n", "ok", {},
                    ChunkedCase::ended, 17},
        ChunkedCase{"NoLastChunk", "2\r\nok\r\n", "ok", {}, ChunkedCase::open},
        ChunkedCase{"CutInAChunk", "a\r\n01234", "01234", {}, ChunkedCase::open},
        ChunkedCase{"NoLastLine", "2\r\nok\r\n0\r\n", "ok", {}, ChunkedCase::open},
        ChunkedCase{"NoLastLineFeed", "2\r\nok\r\n0\r\n\r", "ok", {}, ChunkedCase::open},
        ChunkedCase{"CutInATrailer", "0\r\nX-T: 1", "", {}, ChunkedCase::open},
        ChunkedCase{"NoDigits", "\r\nok\r\n", "", {}, ChunkedCase::broken},
        ChunkedCase{"BlankBeforeTheDigits", " 2\r\nok\r\n", "", {}, ChunkedCase::broken},
        ChunkedCase{"SeventeenDigits", "00000000000000002\r\nok\r\n", "", {}, ChunkedCase::broken},
        ChunkedCase{"SixteenDigits", "0000000000000002\r\nok\r\n0\r\n\r\n", "ok", {}, ChunkedCase::ended},
        ChunkedCase{"OverACurlOffT", "8000000000000000\r\n", "", {}, ChunkedCase::broken},
        ChunkedCase{"DataLongerThanItsSize", "2\r\nokk\r\n", "ok", {}, ChunkedCase::broken},
        ChunkedCase{"TrailerCrWithoutLf", "0\r\nX-T: 1\rX\r\n\r\n", "", {"X-T: 1"}, ChunkedCase::broken},
        ChunkedCase{"LastCrWithoutLf", "0\r\n\rX", "", {}, ChunkedCase::broken}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace morvanta
