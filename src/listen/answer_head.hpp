// The head of a target's answer as the report takes it, whichever way the
// answer came: which of its headers the report holds, and, for the pool's
// own parser, the head rewritten so that it reads as libcurl reads it
// (lines ended by a bare LF as by CRLF, and a header the report leaves out
// costing that header alone rather than the whole answer).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvanta::listen {

// Whether a header of a target's answer goes into the report of the
// answer: its name is an HTTP token and its value printable ASCII (tabs
// allowed). The report goes on as text, so nothing else may be in it. The
// same rule on every way: the pool takes the others out of an answer's head
// before parsing it, so that such a header is left out, as libcurl's ways
// leave it out, rather than the whole answer refused.
bool is_reported_header(std::string_view name, std::string_view value) noexcept;

// Whether what has come so far of an answer can still be the start of a
// head that its parser takes once it is rewritten (see `parser_head`): it
// begins as a status line does, and no CR in it stands alone. Anything else
// its parser refuses as it is, at once.
bool may_be_head(std::string_view bytes) noexcept;

// Where the head at the start of `bytes` ends, just past its empty line,
// its lines ended by CRLF or by a bare LF (RFC 9112, section 2.2, as
// libcurl and Go read them); npos while it has not all come.
std::size_t head_size(std::string_view bytes) noexcept;

// The fields of the head `head` (as `head_size` measures it) that say
// where its body ends, Content-Length and Transfer-Encoding, as the target
// sent them (with the lines folded into them), in their order: how the body
// ends is judged on these, never on the report's copy of the head.
std::vector<std::pair<std::string, std::string>> framing_fields(std::string_view head);

// The head `head` (as `head_size` measures it, up to and with its empty
// line) as its parser is to take it: each line ended by CRLF, and without
// the fields the report leaves out, each with the lines folded into it,
// but for those that say where the body ends, which stay as they came. A
// line without a colon stays: that head is no answer, on any way. Empty
// when it is to be taken as it is.
std::string parser_head(std::string_view head);

}  // namespace morvanta::listen
