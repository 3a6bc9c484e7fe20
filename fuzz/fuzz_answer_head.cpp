// Feeds arbitrary bytes, as a target's answer, to the reading of its head
// that the pool does before its parser: where the head ends and the head
// rewritten for the parser; then the parser, and the check of how the head
// says where its body ends. Nothing may crash; the rewritten head ends each
// line in CRLF, ends with its empty line, and every field in it is one the
// report holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "http/answer_framing.hpp"
#include "listen/answer_head.hpp"

namespace {

namespace http = boost::beast::http;
using morvanta::listen::head_size;
using morvanta::listen::is_reported_header;
using morvanta::listen::parser_head;

void check_rewritten(std::string_view head) {
  if (!head.ends_with("\r\n\r\n")) std::abort();
  bool first = true;
  for (std::size_t at = 0; at < head.size();) {
    const std::size_t crlf = head.find("\r\n", at);
    const std::string_view line = head.substr(at, crlf - at);
    if (line.find('\n') != std::string_view::npos) std::abort();  // no bare LF is left
    if (!first && !line.empty() && line.front() != ' ' && line.front() != '\t') {
      const std::size_t colon = line.find(':');
      // A field the report leaves out is out (its value is checked whole,
      // with its folded lines, by parser_head itself).
      if (colon != std::string_view::npos && !is_reported_header(line.substr(0, colon), "")) std::abort();
    }
    first = false;
    at = crlf + 2;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)morvanta::listen::may_be_head(bytes);
  const std::size_t end = head_size(bytes);
  if (end == std::string_view::npos) return 0;
  if (end > bytes.size()) std::abort();
  std::string head = parser_head(bytes.substr(0, end));
  if (head.empty()) {
    head = bytes.substr(0, end);
  } else {
    check_rewritten(head);
  }
  head.append(bytes.substr(end));
  http::response_parser<http::string_body> parser;
  parser.eager(true);
  boost::system::error_code ec;
  parser.put(boost::asio::buffer(head), ec);
  if (parser.is_header_done()) {
    std::vector<std::pair<std::string, std::string>> fields;
    for (const auto& field : parser.get()) {
      fields.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    (void)morvanta::framing_fault(fields);
  }
  return 0;
}
