#include "http/http_client.hpp"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <new>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/answer_framing.hpp"
#include "http/curl_error.hpp"
#include "http/curl_library.hpp"
#include "http/curl_multi.hpp"
#include "platform/ascii.hpp"
#include "platform/environment.hpp"

namespace morvanta {

namespace asio = boost::asio;

struct HttpClientState {
  HttpSettings settings;
  std::shared_ptr<CurlMulti> multi;
  // Read once: the certificate store the client trusts instead of the
  // system's, as OpenSSL programs take it from the environment.
  std::string ca_file;
  std::string ca_dir;
};

namespace {

using Handler = asio::any_completion_handler<HttpClient::Signature>;

constexpr std::size_t kMaxRedirects = 10;

bool is_field_value(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7f;
  });
}

// What is wrong with a status line that libcurl refuses, by libcurl's words
// for it, in the words of Boost.Beast's parser: no HTTP/1 version ("Received
// HTTP/0.9 when not allowed", "Unsupported HTTP version"), else its code.
std::string refused_status_line(std::string_view curl_text) {
  if (curl_text.starts_with("Received HTTP/0.9") || curl_text.starts_with("Unsupported HTTP version")) {
    return "bad version";
  }
  return "bad status";
}

// A header field that libcurl refuses as it reads an answer's head, by
// libcurl's words for it, in the words of Boost.Beast's parser (see
// answer_framing.hpp).
std::optional<std::string> refused_field(std::string_view curl_text) {
  if (curl_text.starts_with("Invalid Content-Length")) return "bad Content-Length";
  if (curl_text.starts_with("Header without colon")) return "bad field";
  return std::nullopt;
}

// The result of setting up a request with libcurl: its running out of
// memory is the program's (std::bad_alloc); anything else is libcurl
// refusing the request as it was built. Either way the request is not sent.
void check(CURLcode code) {
  if (code == CURLE_OK) return;
  if (code == CURLE_OUT_OF_MEMORY) throw std::bad_alloc();
  throw Error::http_client(HttpFailure::other,
                           std::string("libcurl could not set up the request: ") + curl_library().easy_strerror(code));
}

bool is_https(std::string_view url) {
  constexpr std::string_view scheme = "https:";
  return url.size() >= scheme.size() && equals_ignoring_ascii_case(url.substr(0, scheme.size()), scheme);
}

struct EasyDeleter {
  void operator()(CURL* easy) const noexcept { curl_library().easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const noexcept { curl_library().slist_free_all(list); }
};

// The handler's executor, with work tracked on it until the handler runs.
// Asio gives an empty executor when it could not copy the handler's (no
// memory left): that is the failure it is.
asio::any_completion_executor tracked_work(const Handler& handler, const asio::any_io_executor& io) {
  const asio::any_completion_executor executor = asio::get_associated_executor(handler, io);
  if (!executor) throw std::bad_alloc();
  asio::any_completion_executor tracked = asio::prefer(executor, asio::execution::outstanding_work.tracked);
  if (!tracked) throw std::bad_alloc();
  return tracked;
}

// Hands a result to the caller: first off the strand (`io`), then to the
// handler's own executor (running it at once when already there). The
// cancellation slot is cleared there too, just before the handler runs: the
// caller fires its cancellations on that executor, so the two never meet.
// The work that keeps the caller's executor busy (`work`, made here when
// empty) goes along with the handler and ends where it runs: once handed
// over, the caller's context may run it and be gone.
//
// Never throws, and never lets go of the handler without running it: when
// even this cannot be done (no memory left to queue it), the program ends
// by the fatal path with the handler still held.
void hand_over(Handler& handler, asio::any_completion_executor work, const asio::any_io_executor& io,
               std::exception_ptr failure, HttpResponse response) noexcept {
  struct Result {
    Handler handler;
    asio::any_completion_executor work;
    std::exception_ptr failure;
    HttpResponse response;
  };
  std::shared_ptr<Result> result;
  try {
    if (!work) work = tracked_work(handler, io);
    result = std::make_shared<Result>();
  } catch (...) {
    std::terminate();
  }
  result->handler.swap(handler);
  result->work = std::move(work);
  result->failure = std::move(failure);
  result->response = std::move(response);
  try {
    asio::post(io, [result]() noexcept {
      try {
        const asio::any_completion_executor on =
            asio::prefer(result->work, asio::execution::outstanding_work.untracked);
        asio::dispatch(on, [result]() {
          auto work = std::move(result->work);
          asio::get_associated_cancellation_slot(result->handler).clear();
          std::move(result->handler)(result->failure, std::move(result->response));
        });
      } catch (...) {
        std::terminate();
      }
    });
  } catch (...) {
    std::terminate();
  }
}

// How long past its time-out a transfer that libcurl has not ended is ended
// here: libcurl's own time-out comes first whenever libcurl still runs it.
constexpr std::chrono::milliseconds kDeadlineMargin{1000};

// One request from start to finish. Lives on the strand of the client's
// multi handle once started. Its handler is completed exactly once, with
// the answer or the failure, whatever fails on the way.
class Transfer final : public CurlTransfer, public std::enable_shared_from_this<Transfer> {
 public:
  // Takes `handler` last, once nothing can throw any more: when this throws,
  // the handler is still the caller's.
  Transfer(const HttpClientState& client, HttpRequest request, Handler& handler)
      : request_(std::move(request)),
        io_(client.multi->strand().get_inner_executor()),
        work_(tracked_work(handler, io_)),
        deadline_(client.multi->strand()),
        timeout_(std::max(request_.timeout.value_or(client.settings.timeout), std::chrono::milliseconds(1))),
        follow_(client.settings.redirects == RedirectPolicy::follow),
        max_body_(client.settings.max_body) {
    // (Boost 1.81's move assignment of any_completion_handler wraps the
    // handler in another rather than moving it: swap instead.)
    handler_.swap(handler);
  }

  // Builds the easy handle. Throws an Error for a request that cannot be sent.
  void prepare(const HttpClientState& client);

  // On the strand: starts the transfer on `multi`, and the deadline by which
  // it ends whatever libcurl does.
  void run(const std::shared_ptr<CurlMulti>& multi) noexcept;

  asio::cancellation_slot cancellation_slot() const {
    return asio::get_associated_cancellation_slot(handler_);
  }

  void finished(CURLcode code) noexcept override;

  void failed(std::exception_ptr failure) noexcept override {
    if (!handler_) return;
    complete(std::move(failure));
  }

  // On the strand: the caller stopped waiting.
  void cancel(CurlMulti& multi) noexcept {
    if (!handler_ || !multi.remove(easy_.get())) return;
    try {
      complete(std::make_exception_ptr(Error::io(std::make_error_code(std::errc::operation_canceled),
                                                 "the request was cancelled")));
    } catch (...) {
      complete(std::current_exception());
    }
  }

  // Hands the result to the caller (see hand_over), once.
  void complete(std::exception_ptr failure) noexcept {
    if (!handler_) return;
    deadline_.cancel();
    hand_over(handler_, std::move(work_), io_, std::move(failure), std::move(response_));
  }

 private:
  // libcurl calls these from its C code, which nothing may unwind through:
  // what one throws (memory running out) is kept for the transfer's end,
  // which it is the failure of (see finished), and libcurl is told to stop.
  // Taking less than the whole line or chunk ends the transfer.
  static size_t on_header(char* data, size_t size, size_t count, void* self) noexcept {
    auto* transfer = static_cast<Transfer*>(self);
    try {
      return transfer->header_line(std::string_view(data, size * count)) ? size * count : 0;
    } catch (...) {
      transfer->callback_failure_ = std::current_exception();
      return 0;
    }
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self) noexcept {
    auto* transfer = static_cast<Transfer*>(self);
    try {
      return transfer->body_chunk(std::string_view(data, size * count));
    } catch (...) {
      transfer->callback_failure_ = std::current_exception();
      return 0;
    }
  }

  // libcurl's sockets, opened here: of a socket that cannot be opened,
  // libcurl says only that it could not connect, so the system's reason
  // ("Too many open files") is kept for the failure.
  static curl_socket_t open_socket(void* self, curlsocktype, curl_sockaddr* address) noexcept {
    const int socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (socket < 0) {
      static_cast<Transfer*>(self)->open_errno_ = errno;
      return CURL_SOCKET_BAD;
    }
    return socket;
  }

  // False to end the transfer here.
  bool header_line(std::string_view line);
  void header_field(std::string_view line);
  // What libcurl hands on of the body, chunked bodies undecoded.
  size_t body_chunk(std::string_view chunk);
  // False when the body would be over its limit, which ends the transfer.
  bool take_body(std::string_view content);
  bool is_followed_redirect() const;
  void frame_body();
  // The answer's head and its whole body are in.
  bool answer_whole() const;

  // The deadline has passed and libcurl has not ended the transfer.
  void time_out(CurlMulti& multi) noexcept;
  // The failure of a transfer that has ended: a failure of the answer's
  // body when its head is in, else of the request.
  void fail(Error error) noexcept;

  HttpRequest request_;
  Handler handler_;
  asio::any_io_executor io_;
  asio::any_completion_executor work_;  // keeps the caller's executor busy meanwhile
  asio::steady_timer deadline_;
  std::chrono::milliseconds timeout_;
  std::chrono::steady_clock::time_point started_;
  bool follow_;
  std::size_t max_body_;
  std::unique_ptr<CURL, EasyDeleter> easy_;
  std::unique_ptr<curl_slist, ListDeleter> header_list_;
  std::unique_ptr<curl_slist, ListDeleter> resolve_list_;
  HttpResponse response_;
  bool head_complete_ = false;
  bool has_location_ = false;
  // A HEAD with a body goes as libcurl's POST under another name, whose
  // answer libcurl would read a body of, and after a 101 libcurl reads on
  // whatever the other protocol sends: the transfer ends at their head.
  bool ended_at_head_ = false;
  // What is wrong with how the answer says where its body ends, if
  // anything (see framing_fault): the transfer ends at its head.
  std::optional<std::string> framing_fault_;
  // Where the answer's body ends, once its head is in: at the head (an
  // answer to HEAD, a 204 or a 304), after its length, or at its last
  // chunk, read here from the bytes as they came (libcurl hands them on
  // undecoded); else at the connection's end, which cannot be told from a
  // failure.
  bool bodiless_ = false;
  std::optional<std::uint64_t> length_;
  std::optional<ChunkedBody> chunks_;
  char error_buffer_[CURL_ERROR_SIZE] = {};
  // Why the last socket that could not be opened could not be.
  int open_errno_ = 0;
  // What a callback of ours threw, which stopped the transfer.
  std::exception_ptr callback_failure_;
};

void Transfer::prepare(const HttpClientState& client) {
  check_request_head(request_);

  if (request_.bearer_token && !is_visible_ascii(*request_.bearer_token)) {
    throw Error::http_client(HttpFailure::other, "invalid bearer token");
  }

  // Every option is checked: libcurl copies strings and lists, and one it
  // could not copy would be left unset, the request going out without it.
  const CurlLibrary& curl = curl_library();
  easy_.reset(curl.easy_init());
  if (!easy_) throw std::bad_alloc();
  CURL* e = easy_.get();
  auto set = [&](CURLoption option, auto value) { check(curl.setopt(e, option, value)); };
  set(CURLOPT_NOSIGNAL, 1L);
  // libcurl looks names up on a thread per transfer. A transfer that ends
  // while its lookup still runs (its time-out, a cancellation, the end of
  // the program) would otherwise join that thread, blocking the strand,
  // and with it every other transfer, for as long as the lookup lasts; with
  // this the thread is left to end on its own and free what it holds.
  set(CURLOPT_QUICK_EXIT, 1L);
  set(CURLOPT_ERRORBUFFER, error_buffer_);
  set(CURLOPT_URL, request_.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  // The proxy is given here as libcurl would read it from the environment:
  // reading it itself, libcurl takes a variable it has no memory to copy
  // for one that is not set, and the request goes around the proxy. A
  // redirect keeps the proxy of the request's own scheme, so it is followed
  // to the other scheme only when that scheme has the same proxy.
  const ProxyEnvironment& proxies = client.settings.proxies;
  const bool https = is_https(request_.url);
  set(CURLOPT_PROXY, (https ? proxies.https_proxy : proxies.http_proxy).c_str());
  set(CURLOPT_NOPROXY, proxies.no_proxy.c_str());
  const bool one_proxy = proxies.http_proxy == proxies.https_proxy;
  set(CURLOPT_REDIR_PROTOCOLS_STR, one_proxy ? "http,https" : https ? "https" : "http");
  if (client.settings.http_1_1_only) set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // At least a millisecond: 0 would be no time-out at all.
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  set(CURLOPT_FOLLOWLOCATION, follow_ ? 1L : 0L);
  set(CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
  // The answer's headers, not those of a proxy's tunnel.
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  set(CURLOPT_HEADERDATA, this);
  set(CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  set(CURLOPT_WRITEDATA, this);
  // A chunked body is handed on as it came, and read here (body_chunk):
  // libcurl tells no one whether the last chunk came, and that decides
  // whether a failure after it leaves a whole answer. libcurl still reads
  // the chunks to know where the body ends; a coding listed beside
  // `chunked` (`gzip, chunked`) is then left as it came, as the pool
  // leaves it.
  set(CURLOPT_HTTP_TRANSFER_DECODING, 0L);
  set(CURLOPT_OPENSOCKETFUNCTION, &Transfer::open_socket);
  set(CURLOPT_OPENSOCKETDATA, this);
  if (!client.settings.reuse_connections) {
    set(CURLOPT_FRESH_CONNECT, 1L);
    set(CURLOPT_FORBID_REUSE, 1L);
  }
  if (client.settings.path_as_is) set(CURLOPT_PATH_AS_IS, 1L);
  if (!client.settings.user_agent.empty()) set(CURLOPT_USERAGENT, client.settings.user_agent.c_str());
  if (!client.ca_file.empty()) set(CURLOPT_CAINFO, client.ca_file.c_str());
  if (!client.ca_dir.empty()) set(CURLOPT_CAPATH, client.ca_dir.c_str());
  if (request_.bearer_token) {
    // As libcurl's own credentials, so that it never sends them on to
    // another host, port or scheme when it follows a redirect.
    set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BEARER));
    set(CURLOPT_XOAUTH2_BEARER, request_.bearer_token->c_str());
  }

  const std::string& method = request_.method;
  if (request_.body || method == "POST") {
    if (!request_.body) request_.body.emplace();  // libcurl reads the body from here
    const std::string& body = *request_.body;
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    set(CURLOPT_POSTFIELDS, body.data());
    if (method != "POST") set(CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "GET") {
    set(CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else {
    set(CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  auto has_header = [&](std::string_view name) {
    return std::any_of(request_.headers.begin(), request_.headers.end(),
                       [&](const HttpHeader& h) { return equals_ignoring_ascii_case(h.first, name); });
  };
  // Each list is owned here as it grows: libcurl's append fails only when
  // it has no memory for the new item, and leaves the list as it was.
  auto append = [&](std::unique_ptr<curl_slist, ListDeleter>& list, const std::string& line) {
    curl_slist* grown = curl.slist_append(list.get(), line.c_str());
    if (grown == nullptr) throw std::bad_alloc();
    (void)list.release();
    list.reset(grown);
  };
  for (const auto& [name, value] : request_.headers) {
    // "Name;" is libcurl's way to send a header with an empty value.
    append(header_list_, value.empty() ? name + ";" : name + ": " + value);
  }
  // "Name:" removes a header that libcurl would add of its own accord.
  if (request_.body && !has_header("Content-Type")) append(header_list_, "Content-Type:");
  if (!has_header("Expect")) append(header_list_, "Expect:");
  if (!client.settings.default_accept && !has_header("Accept")) append(header_list_, "Accept:");
  // A proxy is not asked to keep open a connection that is never used again.
  if (!client.settings.reuse_connections && !has_header("Proxy-Connection")) {
    append(header_list_, "Proxy-Connection:");
  }
  set(CURLOPT_HTTPHEADER, header_list_.get());

  for (const std::string& entry : request_.resolved) append(resolve_list_, entry);
  if (resolve_list_) set(CURLOPT_RESOLVE, resolve_list_.get());
}

bool Transfer::header_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new answer: an interim one, or the next after a redirect.
    response_.headers.clear();
    response_.status = 0;
    head_complete_ = false;
    has_location_ = false;
    bodiless_ = false;
    length_.reset();
    chunks_.reset();
    auto space = line.find(' ');
    if (space != std::string_view::npos && line.size() >= space + 4) {
      unsigned status = 0;
      for (char c : line.substr(space + 1, 3)) status = status * 10 + static_cast<unsigned>(c - '0');
      response_.status = static_cast<std::uint16_t>(status);
    }
    return true;
  }
  if (line.empty()) {
    framing_fault_ = framing_fault(response_.headers);
    if (framing_fault_) return false;
    // A 101 is a final answer: nothing of HTTP follows it.
    head_complete_ = response_.status >= 200 || response_.status == 101;
    if (head_complete_) frame_body();
    // A HEAD with a body of its own is not libcurl's kind of HEAD
    // (CURLOPT_NOBODY would drop the body), so its answer is ended here.
    const bool ends_at_head = (request_.method == "HEAD" && request_.body.has_value()) ||
                              response_.status == 101;
    ended_at_head_ = ends_at_head && head_complete_ && !is_followed_redirect();
    return !ended_at_head_;
  }
  header_field(line);
  return true;
}

// A field of the answer's head, or of a chunked body's trailer.
void Transfer::header_field(std::string_view line) {
  if (line.empty()) return;
  if ((line.front() == ' ' || line.front() == '\t') && !response_.headers.empty()) {
    auto& value = response_.headers.back().second;
    value += ' ';
    value += trim_ows(line);
    return;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  std::string name = ascii_lower(line.substr(0, colon));
  if (name == "location") has_location_ = true;
  response_.headers.emplace_back(std::move(name), std::string(trim_ows(line.substr(colon + 1))));
}

// Where the body of the answer whose head is in ends, as libcurl reads it.
void Transfer::frame_body() {
  const std::uint16_t status = response_.status;
  bodiless_ = (request_.method == "HEAD" && !request_.body) || status == 101 || status == 204 ||
              status == 304;
  if (bodiless_) return;
  if (is_chunked(response_.headers)) {
    chunks_.emplace();
    return;
  }
  length_ = content_length(response_.headers);
}

bool Transfer::is_followed_redirect() const {
  return follow_ && has_location_ && response_.status >= 300 && response_.status < 400 &&
         response_.status != 304;
}

size_t Transfer::body_chunk(std::string_view chunk) {
  if (is_followed_redirect()) return chunk.size();
  if (!chunks_) return take_body(chunk) ? chunk.size() : 0;
  // What comes after the body's end is none of it (libcurl hands it on all
  // the same, and ends the transfer there).
  for (std::string_view bytes = chunk;;) {
    const ChunkedBody::Piece piece = chunks_->next(bytes);
    if (piece.kind == ChunkedBody::Piece::Kind::none) break;
    if (piece.kind == ChunkedBody::Piece::Kind::trailer) header_field(piece.text);
    if (piece.kind == ChunkedBody::Piece::Kind::content && !take_body(piece.text)) return 0;
  }
  return chunk.size();
}

bool Transfer::take_body(std::string_view content) {
  if (content.size() > max_body_ - std::min(max_body_, response_.body.size())) {
    response_.body_too_large = true;
    return false;
  }
  response_.body.append(content);
  return true;
}

bool Transfer::answer_whole() const {
  if (!head_complete_ || is_followed_redirect() || response_.body_too_large) return false;
  if (bodiless_ || ended_at_head_) return true;
  if (chunks_) return chunks_->ended();
  return length_ && response_.body.size() == *length_;
}

void Transfer::run(const std::shared_ptr<CurlMulti>& multi) noexcept {
  try {
    started_ = std::chrono::steady_clock::now();
    deadline_.expires_after(timeout_ + kDeadlineMargin);
    deadline_.async_wait([weak = weak_from_this(), multi](boost::system::error_code ec) {
      if (ec) return;
      if (auto transfer = weak.lock()) transfer->time_out(*multi);
    });
    multi->add(easy_.get(), shared_from_this());
  } catch (...) {
    // Not added: nothing else will end it.
    complete(std::current_exception());
  }
}

void Transfer::time_out(CurlMulti& multi) noexcept {
  if (!handler_ || !multi.remove(easy_.get())) return;
  try {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
    // In libcurl's words for its own time-out.
    fail(curl_error(CURLE_OPERATION_TIMEDOUT,
                    "Operation timed out after " + std::to_string(elapsed.count()) +
                        " milliseconds with " + std::to_string(response_.body.size()) +
                        " bytes received",
                    0));
  } catch (...) {
    complete(std::current_exception());
  }
}

void Transfer::finished(CURLcode code) noexcept {
  if (!handler_) return;
  // A callback of ours that threw stopped the transfer: that is its failure.
  if (callback_failure_) {
    complete(std::exchange(callback_failure_, nullptr));
    return;
  }
  // libcurl running out of memory is the program's running out of memory.
  if (code == CURLE_OUT_OF_MEMORY) {
    complete(std::make_exception_ptr(std::bad_alloc()));
    return;
  }
  if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && ended_at_head_)) {
    complete(nullptr);
    return;
  }
  try {
    long os_errno = 0;
    curl_library().getinfo(easy_.get(), CURLINFO_OS_ERRNO, &os_errno);
    if (os_errno == 0 && code == CURLE_COULDNT_CONNECT) os_errno = open_errno_;
    // libcurl's race of a name's addresses ran out of time with no
    // connection, and a socket of ours could not be opened for one of them:
    // that says more of what failed than the time does ("Too many open
    // files"), as the address race of our own has it (connect_first.hpp).
    if (code == CURLE_OPERATION_TIMEDOUT && open_errno_ != 0) {
      curl_off_t connected_after = 0;
      curl_library().getinfo(easy_.get(), CURLINFO_CONNECT_TIME_T, &connected_after);
      if (connected_after == 0) {
        code = CURLE_COULDNT_CONNECT;
        os_errno = open_errno_;
      }
    }
    Error error = curl_error(code, error_buffer_, os_errno);
    // libcurl refuses an answer's status line that is not HTTP's, or whose
    // code is not three digits from 100 up, as an unsupported protocol.
    long sent = 0;
    curl_library().getinfo(easy_.get(), CURLINFO_REQUEST_SIZE, &sent);
    if (code == CURLE_UNSUPPORTED_PROTOCOL && sent > 0 && !head_complete_) {
      error = Error::not_http(refused_status_line(error_buffer_));
    }
    if (code == CURLE_WEIRD_SERVER_REPLY && !head_complete_) {
      if (auto how = refused_field(error_buffer_)) error = Error::not_http(*std::move(how));
    }
    if (framing_fault_) error = Error::not_http(*framing_fault_);
    fail(std::move(error));
  } catch (...) {
    complete(std::current_exception());
  }
}

void Transfer::fail(Error error) noexcept {
  // Once the answer is in whole, it is the outcome, whatever became of the
  // rest of the request: a target (or a proxy) that has answered may close
  // the connection under a body it no longer reads, or stop reading it
  // until the time-out.
  if (answer_whole()) {
    complete(nullptr);
    return;
  }
  if (!head_complete_ || is_followed_redirect()) {
    complete(std::make_exception_ptr(std::move(error)));
    return;
  }
  try {
    if (response_.body_too_large) {
      response_.body_error = Error::http_client(
          HttpFailure::other, "the answer's body is over " + std::to_string(max_body_) + " bytes");
    } else {
      response_.body_error = std::move(error);
    }
  } catch (...) {
    complete(std::current_exception());
    return;
  }
  complete(nullptr);
}

}  // namespace

void check_request_head(const HttpRequest& request) {
  if (!is_http_token(request.method)) {
    throw Error::http_client(HttpFailure::other, "invalid HTTP method");
  }
  for (const auto& [name, value] : request.headers) {
    if (!is_http_token(name)) throw Error::http_client(HttpFailure::other, "invalid HTTP header name");
    if (!is_field_value(value)) {
      throw Error::http_client(HttpFailure::other, "invalid value for the HTTP header `" + name + "`");
    }
  }
}

const std::string& HttpResponse::read_body() const {
  if (body_error) throw *body_error;
  return body;
}

HttpClient::HttpClient(asio::any_io_executor executor, HttpSettings settings)
    : state_(std::make_shared<HttpClientState>()) {
  state_->settings = std::move(settings);
  state_->multi = CurlMulti::create(std::move(executor));
  state_->ca_file = environment_value("SSL_CERT_FILE");
  state_->ca_dir = environment_value("SSL_CERT_DIR");
}

const HttpSettings& HttpClient::settings() const noexcept { return state_->settings; }

void HttpClient::start(std::shared_ptr<HttpClientState> state, HttpRequest request, Handler handler) {
  // Whatever throws from here on, the handler is completed with it, once:
  // a handler dropped here would take its caller's coroutine with it.
  std::shared_ptr<Transfer> transfer;
  try {
    transfer = std::make_shared<Transfer>(*state, std::move(request), handler);
  } catch (...) {
    hand_over(handler, {}, state->multi->strand().get_inner_executor(), std::current_exception(), {});
    return;
  }
  try {
    transfer->prepare(*state);
    std::shared_ptr<CurlMulti> multi = state->multi;
    // Installed here, on the caller's side, and cleared on the handler's
    // executor just before the handler runs (hand_over); it only posts to
    // the strand, where the transfer lives.
    auto slot = transfer->cancellation_slot();
    if (slot.is_connected()) {
      slot.assign([weak_multi = std::weak_ptr<CurlMulti>(multi),
                   weak_transfer = std::weak_ptr<Transfer>(transfer)](asio::cancellation_type type) {
        if (type == asio::cancellation_type::none) return;
        auto multi = weak_multi.lock();
        if (!multi) return;
        asio::post(multi->strand(), [multi, weak_transfer] {
          if (auto transfer = weak_transfer.lock()) transfer->cancel(*multi);
        });
      });
    }
    asio::post(multi->strand(), [multi, transfer]() { transfer->run(multi); });
  } catch (...) {
    transfer->complete(std::current_exception());
  }
}

namespace {

// Holds the client's state itself, so the awaitable stays good even when it
// is awaited after the HttpClient it came from is gone.
asio::awaitable<HttpResponse> send_with(HttpClient client, HttpRequest request) {
  co_return co_await client.async_send(std::move(request), asio::use_awaitable);
}

}  // namespace

asio::awaitable<HttpResponse> HttpClient::send(HttpRequest request) const {
  return send_with(*this, std::move(request));
}

}  // namespace morvanta
