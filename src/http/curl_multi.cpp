#include "http/curl_multi.hpp"

#include <chrono>
#include <exception>
#include <new>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/system/system_error.hpp>

#include "platform/error.hpp"
#include "platform/thread_safety.hpp"

namespace morvanta {

namespace asio = boost::asio;

// Keeps track of the multi handles of one execution context, to shut them
// down with it.
class CurlService : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit CurlService(asio::execution_context& context) : service(context) {}

  void add(CurlMulti* multi) {
    MutexLock lock(mutex_);
    multis_.insert(multi);
  }

  void remove(CurlMulti* multi) {
    MutexLock lock(mutex_);
    multis_.erase(multi);
  }

 private:
  void shutdown() override {
    std::vector<std::shared_ptr<CurlMulti>> alive;
    {
      MutexLock lock(mutex_);
      for (CurlMulti* multi : multis_) {
        if (auto held = multi->weak_from_this().lock()) alive.push_back(std::move(held));
      }
    }
    for (const auto& multi : alive) multi->shutdown();
  }

  Mutex mutex_;
  std::unordered_set<CurlMulti*> multis_ GUARDED_BY(mutex_);
};

// One socket that libcurl wants watched. The descriptor never owns the
// socket: libcurl closes it, always after telling us to stop watching it, so
// the descriptor is released (not closed) first.
struct CurlMulti::Watcher {
  explicit Watcher(const Strand& strand) : descriptor(strand) {}
  ~Watcher() { stop(); }

  void stop() {
    closed = true;
    if (descriptor.is_open()) descriptor.release();
  }

  asio::posix::stream_descriptor descriptor;
  curl_socket_t socket = CURL_SOCKET_BAD;
  int wanted = 0;
  bool reading = false;
  bool writing = false;
  bool closed = false;
};

std::shared_ptr<CurlMulti> CurlMulti::create(asio::any_io_executor executor) {
  return std::shared_ptr<CurlMulti>(new CurlMulti(std::move(executor)));
}

// The timer's loop may open its descriptors (epoll's) only now.
CurlMulti::CurlMulti(asio::any_io_executor executor) try
    : curl_(curl_library()),
      service_(&asio::use_service<CurlService>(asio::query(executor, asio::execution::context))),
      strand_(asio::make_strand(std::move(executor))),
      timer_(strand_) {
  multi_ = make_multi();
  // libcurl makes one unless it has no memory for it.
  if (multi_ == nullptr) throw std::bad_alloc();
  service_->add(this);
} catch (const boost::system::system_error&) {
  throw Error::from_exception(std::current_exception()).context("could not set up the event loop");
}

CURLM* CurlMulti::make_multi() {
  CURLM* multi = curl_.multi_init();
  if (multi == nullptr) return nullptr;
  // A handle not wholly set up would run its transfers unwatched.
  const bool set_up = curl_.setopt(multi, CURLMOPT_SOCKETFUNCTION, &CurlMulti::on_socket) == CURLM_OK &&
                      curl_.setopt(multi, CURLMOPT_SOCKETDATA, this) == CURLM_OK &&
                      curl_.setopt(multi, CURLMOPT_TIMERFUNCTION, &CurlMulti::on_timer) == CURLM_OK &&
                      curl_.setopt(multi, CURLMOPT_TIMERDATA, this) == CURLM_OK;
  if (!set_up) {
    curl_.multi_cleanup(multi);
    return nullptr;
  }
  return multi;
}

CurlMulti::~CurlMulti() {
  // Nothing else refers to this object any more, so no strand is needed.
  // libcurl closes the sockets below without calling back: let go of them
  // first.
  for (auto& [socket, watcher] : watchers_) watcher->stop();
  watchers_.clear();
  curl_.setopt(multi_, CURLMOPT_SOCKETFUNCTION, nullptr);
  curl_.setopt(multi_, CURLMOPT_TIMERFUNCTION, nullptr);
  for (auto& [easy, transfer] : running_) curl_.multi_remove_handle(multi_, easy);
  running_.clear();
  if (multi_ != nullptr) curl_.multi_cleanup(multi_);
  service_->remove(this);
}

void CurlMulti::shutdown() {
  shut_down_ = true;
  for (auto& [socket, watcher] : watchers_) watcher->stop();
  watchers_.clear();
  auto running = std::move(running_);
  running_.clear();
  for (auto& [easy, transfer] : running) curl_.multi_remove_handle(multi_, easy);
  // Destroying the transfers destroys the handlers waiting for them.
  running.clear();
}

void CurlMulti::add(CURL* easy, std::shared_ptr<CurlTransfer> transfer) {
  if (shut_down_) return;
  if (multi_ == nullptr) multi_ = make_multi();
  auto [it, inserted] = running_.emplace(easy, std::move(transfer));
  if (!inserted) return;
  const CURLMcode code =
      multi_ == nullptr ? CURLM_OUT_OF_MEMORY : curl_.multi_add_handle(multi_, easy);
  if (code != CURLM_OK) fail_running(code);
}

bool CurlMulti::remove(CURL* easy) {
  auto it = running_.find(easy);
  if (it == running_.end()) return false;
  auto transfer = std::move(it->second);  // outlives the removal's callbacks
  running_.erase(it);
  curl_.multi_remove_handle(multi_, easy);
  return true;
}

// The callbacks below are called from within libcurl, which no exception
// may cross: one is kept for the transfers, and libcurl is told of an error,
// which aborts every transfer of the multi handle.
int CurlMulti::on_socket(CURL*, curl_socket_t socket, int what, void* data, void*) {
  auto* self = static_cast<CurlMulti*>(data);
  try {
    self->watch(socket, what);
    return 0;
  } catch (...) {
    self->callback_failure_ = std::current_exception();
    return -1;
  }
}

int CurlMulti::on_timer(CURLM*, long timeout_ms, void* data) {
  auto* self = static_cast<CurlMulti*>(data);
  if (timeout_ms < 0) {
    self->timer_.cancel();
    return 0;
  }
  try {
    // libcurl must not be re-entered from here, so even a time-out of 0
    // goes through the timer.
    self->timer_.expires_after(std::chrono::milliseconds(timeout_ms));
    self->timer_.async_wait(
        asio::bind_executor(self->strand_, [self = self->shared_from_this()](boost::system::error_code ec) {
          if (!ec) self->act(CURL_SOCKET_TIMEOUT, 0);
        }));
    return 0;
  } catch (...) {
    self->callback_failure_ = std::current_exception();
    return -1;
  }
}

void CurlMulti::watch(curl_socket_t socket, int what) {
  if (what == CURL_POLL_REMOVE) {
    auto it = watchers_.find(socket);
    if (it != watchers_.end()) {
      it->second->stop();
      watchers_.erase(it);
    }
    return;
  }
  auto it = watchers_.find(socket);
  if (it == watchers_.end()) {
    auto watcher = std::make_shared<Watcher>(strand_);
    watcher->socket = socket;
    boost::system::error_code ec;
    watcher->descriptor.assign(socket, ec);
    // Cannot be watched: let libcurl find out on its own (its time-out
    // bounds the transfer, and ours bounds it whatever libcurl does).
    if (ec) return;
    it = watchers_.emplace(socket, std::move(watcher)).first;
  }
  it->second->wanted = what;
  arm(it->second);
}

void CurlMulti::arm(const std::shared_ptr<Watcher>& watcher) {
  // `pending` is set once the wait is queued: a wait that could not be
  // (no memory) is tried again by the next arm.
  auto wait = [&](asio::posix::descriptor_base::wait_type type, bool& pending, int event) {
    watcher->descriptor.async_wait(
        type, asio::bind_executor(strand_, [self = shared_from_this(), watcher, &pending,
                                            event](boost::system::error_code ec) {
          pending = false;
          // Stopped watching (the only way its waits are cancelled); any
          // other error is libcurl's to look into.
          if (watcher->closed) return;
          int events = ec ? CURL_CSELECT_ERR : event;
          // Writable while an answer is awaited as well: libcurl looks at
          // both itself (0). Told only that it may write, it writes first,
          // and a peer that answered before reading the whole request and
          // then closed leaves it a failed write and the answer unread.
          if (events == CURL_CSELECT_OUT && (watcher->wanted & CURL_POLL_IN) != 0) events = 0;
          self->act(watcher->socket, events);
          if (!watcher->closed) self->arm(watcher);
        }));
    pending = true;
  };
  if ((watcher->wanted & CURL_POLL_IN) && !watcher->reading) {
    wait(asio::posix::descriptor_base::wait_read, watcher->reading, CURL_CSELECT_IN);
  }
  if ((watcher->wanted & CURL_POLL_OUT) && !watcher->writing) {
    wait(asio::posix::descriptor_base::wait_write, watcher->writing, CURL_CSELECT_OUT);
  }
}

void CurlMulti::act(curl_socket_t socket, int events) {
  int running = 0;
  const CURLMcode code = curl_.multi_socket_action(multi_, socket, events, &running);
  collect_finished();
  if (code != CURLM_OK) fail_running(code);
}

void CurlMulti::fail_running(CURLMcode code) {
  std::exception_ptr failure = std::exchange(callback_failure_, nullptr);
  // libcurl running out of memory is the program's running out of memory.
  if (!failure && code == CURLM_OUT_OF_MEMORY) failure = std::make_exception_ptr(std::bad_alloc());
  if (!failure) {
    try {
      failure = std::make_exception_ptr(Error::http_client(HttpFailure::other, curl_.multi_strerror(code)));
    } catch (const std::bad_alloc&) {
      failure = std::current_exception();
    }
  }
  auto running = std::move(running_);
  running_.clear();
  if (multi_ != nullptr) {
    for (auto& [easy, transfer] : running) curl_.multi_remove_handle(multi_, easy);
    // What libcurl holds may be half changed (a later transfer on this
    // handle can crash in it): later transfers get a handle of their own.
    // libcurl closes the sockets without calling back: let go of them first.
    for (auto& [socket, watcher] : watchers_) watcher->stop();
    watchers_.clear();
    timer_.cancel();
    curl_.setopt(multi_, CURLMOPT_SOCKETFUNCTION, nullptr);
    curl_.setopt(multi_, CURLMOPT_TIMERFUNCTION, nullptr);
    curl_.multi_cleanup(multi_);
    multi_ = make_multi();  // or on the next add
  }
  for (auto& [easy, transfer] : running) transfer->failed(failure);
}

void CurlMulti::collect_finished() {
  int left = 0;
  while (CURLMsg* message = curl_.multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* easy = message->easy_handle;
    CURLcode code = message->data.result;
    auto it = running_.find(easy);
    curl_.multi_remove_handle(multi_, easy);
    if (it == running_.end()) continue;
    auto transfer = std::move(it->second);
    running_.erase(it);
    transfer->finished(code);
  }
}

}  // namespace morvanta
