// The program's one error type: a chain of messages, outermost first.
//
// Layers add context messages on top of an underlying error. The underlying
// error keeps a recognisable kind (not signed in, an API answer, a refusal of
// the relay, an HTTP-client, WebSocket, I/O or JSON-reader failure) however
// many context messages lie on it. A library error may carry causes of its
// own; they follow it in the chain as further links.
//
// Errors travel as exceptions; only main prints one.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace morvanta {

enum class ErrorKind : std::uint8_t {
  context,        // a message a layer put above the underlying error
  message,        // a plain error of the program's own
  not_signed_in,  // no token is stored for the server
  api,            // a failed API answer: status and detail
  refused,        // the relay session was refused: reason and message
  http_client,    // the HTTP client's own error (see HttpFailure)
  websocket,      // any WebSocket client error
  io,             // an I/O error with its error code
  json,           // the JSON reader's message with its position
  decode,         // an answer that did not decode; the reader's error beneath
};

// How the HTTP client classifies one of its errors.
enum class HttpFailure : std::uint8_t {
  connect,  // name resolution, TCP connection or TLS set-up failed
  timeout,  // the client's own time-out, or one reported beneath it
  not_http, // an answer that is not HTTP (see Error::not_http)
  other,    // a bad answer, a redirect error, a builder error and the rest
};

struct ErrorLink {
  ErrorKind kind = ErrorKind::message;
  std::string text;                  // the display text of this link
  std::uint16_t status = 0;          // api: the HTTP status
  std::string detail;                // api: the detail; refused: the reason; not_http: how
  HttpFailure http = HttpFailure::other;
  std::error_code code;              // io
};

class Error : public std::exception {
 public:
  // A plain error of the program's own.
  explicit Error(std::string message);

  static Error not_signed_in();
  static Error api(std::uint16_t status, std::string detail);
  static Error refused(std::string reason, std::string message);
  static Error http_client(HttpFailure failure, std::string text);
  // An answer that is not HTTP, `how` saying what is wrong with it ("bad
  // status"): "{whose} is not valid HTTP ({how})", HttpFailure::not_http.
  static Error not_http(std::string how, std::string_view whose = "the answer");
  static Error websocket(std::string text);
  static Error io(std::error_code code, std::string text);
  // An I/O error for the errno value `code`, with the system's text for it.
  static Error from_errno(int code);
  // The same for errno as it is now, under the context message `context`:
  // call it right after the call that failed.
  static Error from_errno(std::string_view context);
  static Error json(std::string text);
  // An answer whose body did not decode into the record asked for, over the
  // reader's error as its cause: "error decoding response body".
  static Error decode(const Error& cause);

  // A failure that ended a task, as the program's error: ours as it is, and
  // a system error of the runtime or a library (a wait that failed) as an
  // I/O error with its code. Anything else is no failure the program
  // expects: it is rethrown.
  static Error from_exception(std::exception_ptr failure);

  // Puts a context message on top of the chain.
  Error& context(std::string message) &;
  Error&& context(std::string message) &&;

  // Appends another error's chain below this one, as its causes.
  Error& caused_by(const Error& cause) &;
  Error&& caused_by(const Error& cause) &&;

  const std::vector<ErrorLink>& chain() const noexcept { return chain_; }

  // The first link that is not a context message: the underlying error.
  const ErrorLink& underlying() const noexcept;

  bool is(ErrorKind kind) const noexcept { return underlying().kind == kind; }

  // The messages of the whole chain joined with ": ".
  const char* what() const noexcept override;

 private:
  explicit Error(ErrorLink link);
  void refresh_text();

  std::vector<ErrorLink> chain_;
  std::string text_;
};

}  // namespace morvanta
