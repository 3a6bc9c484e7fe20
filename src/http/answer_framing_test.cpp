#include "http/answer_framing.hpp"

#include <gtest/gtest.h>

namespace morvanta {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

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
    EXPECT_EQ(framing_fault(c.fields), c.fault) << (c.fields.empty() ? "" : c.fields[0].second);
  }
}

}  // namespace
}  // namespace morvanta
