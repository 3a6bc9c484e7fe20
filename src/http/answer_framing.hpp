// How an HTTP/1 answer says where its body ends, checked the same
// whichever client read its head.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvanta {

// What is wrong with how an answer with the header fields `headers` (names
// in any case, in the order they came) says where its body ends, if
// anything, in the words of Boost.Beast's parser, which reads by RFC 9112
// (section 6.3): a length that is not digits ("bad Content-Length");
// Content-Length fields, each a list of lengths, that give two lengths
// ("multiple Content-Length"); or a Content-Length beside a
// Transfer-Encoding, which the RFC says ought to be handled as an error,
// the later of the two at fault ("bad Content-Length", "bad
// Transfer-Encoding"); or a Transfer-Encoding whose codings are not HTTP
// tokens ("bad Transfer-Encoding"). Repeats of one length are that length.
std::optional<std::string> framing_fault(const std::vector<std::pair<std::string, std::string>>& headers);

}  // namespace morvanta
