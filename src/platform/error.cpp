/*
 * Builds errors as a vector of links, outermost first, with the joined text kept beside it. Each
 * factory fills one link through make_link; context() then inserts at the front and caused_by()
 * appends at the back. Whatever changes the chain must call refresh_text() afterwards, or what()
 * would return stale text.
 */
#include "platform/error.hpp"

#include <cerrno>
#include <system_error>

#include <boost/system/system_error.hpp>

namespace morvanta {
namespace {

ErrorLink make_link(ErrorKind kind, std::string text) {
  ErrorLink link;
  link.kind = kind;
  link.text = std::move(text);
  return link;
}

}  // namespace

Error::Error(std::string message)
    : Error(make_link(ErrorKind::message, std::move(message))) {}

Error::Error(ErrorLink link) {
  chain_.push_back(std::move(link));
  refresh_text();
}

Error Error::not_signed_in() {
  return Error(make_link(ErrorKind::not_signed_in, "You are not signed in."));
}

Error Error::api(std::uint16_t status, std::string detail) {
  // The text takes a copy, because detail itself is moved into its own field below.
  ErrorLink link = make_link(ErrorKind::api, detail);
  link.status = status;
  link.detail = std::move(detail);
  return Error(std::move(link));
}

Error Error::refused(std::string reason, std::string message) {
  ErrorLink link = make_link(ErrorKind::refused, std::move(message));
  link.detail = std::move(reason);
  return Error(std::move(link));
}

Error Error::http_client(HttpFailure failure, std::string text) {
  ErrorLink link = make_link(ErrorKind::http_client, std::move(text));
  link.http = failure;
  return Error(std::move(link));
}

Error Error::not_http(std::string how, std::string_view whose) {
  // The text is joined before `how` is moved away: "bad status" with "the answer" gives "the
  // answer is not valid HTTP (bad status)".
  ErrorLink link =
      make_link(ErrorKind::http_client, std::string(whose) + " is not valid HTTP (" + how + ")");
  link.http = HttpFailure::not_http;
  link.detail = std::move(how);
  return Error(std::move(link));
}

Error Error::websocket(std::string text) {
  return Error(make_link(ErrorKind::websocket, std::move(text)));
}

Error Error::io(std::error_code code, std::string text) {
  ErrorLink link = make_link(ErrorKind::io, std::move(text));
  link.code = code;
  return Error(std::move(link));
}

Error Error::from_errno(int code) {
  const std::error_code ec(code, std::generic_category());
  return io(ec, ec.message());
}

Error Error::from_errno(std::string_view context) {
  // Saved first, since the allocations that follow may change errno.
  const int code = errno;
  return from_errno(code).context(std::string(context));
}

Error Error::decode(const Error& cause) {
  return Error(make_link(ErrorKind::decode, "error decoding response body")).caused_by(cause);
}

// `failure` must not be null. Only the code's message is kept, so a prefix in the system error's
// own what() is dropped. An exception that matches no handler passes out to the caller.
Error Error::from_exception(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const Error& error) {
    return error;
  } catch (const boost::system::system_error& e) {
    return io(e.code(), e.code().message());
  } catch (const std::system_error& e) {
    return io(e.code(), e.code().message());
  }
}

Error Error::json(std::string text) {
  return Error(make_link(ErrorKind::json, std::move(text)));
}

Error& Error::context(std::string message) & {
  chain_.insert(chain_.begin(), make_link(ErrorKind::context, std::move(message)));
  refresh_text();
  return *this;
}

// Within the body *this is an lvalue, so the inner call picks the & overload and does not recurse.
Error&& Error::context(std::string message) && { return std::move(context(std::move(message))); }

Error& Error::caused_by(const Error& cause) & {
  chain_.insert(chain_.end(), cause.chain_.begin(), cause.chain_.end());
  refresh_text();
  return *this;
}

Error&& Error::caused_by(const Error& cause) && { return std::move(caused_by(cause)); }

const ErrorLink& Error::underlying() const noexcept {
  for (const auto& link : chain_) {
    if (link.kind != ErrorKind::context) return link;
  }
  // back() needs a link to return: the constructors put one in and no method removes any.
  return chain_.back();
}

// The pointer holds only until the chain next changes, which rebuilds the text.
const char* Error::what() const noexcept { return text_.c_str(); }

void Error::refresh_text() {
  text_.clear();
  for (const auto& link : chain_) {
    if (!text_.empty()) text_ += ": ";
    text_ += link.text;
  }
}

}  // namespace morvanta
