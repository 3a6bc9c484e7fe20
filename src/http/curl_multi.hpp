// One libcurl multi handle driven by Boost.Asio: libcurl's sockets are
// watched with Asio descriptor waits and its timer is an Asio timer, all on
// one strand, so the multi handle is only ever touched from that strand.
#pragma once

#include <curl/curl.h>

#include <exception>
#include <memory>
#include <unordered_map>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "http/curl_library.hpp"

namespace morvanta {

// What the multi handle calls back when one of its transfers has ended.
class CurlTransfer {
 public:
  virtual ~CurlTransfer() = default;
  // On the strand, after the easy handle has been taken off the multi handle.
  // Neither may throw: each hands its result to whoever waits.
  virtual void finished(CURLcode code) noexcept = 0;
  // The same for a transfer that libcurl could not carry on with: the multi
  // handle failed (out of memory, say), or a callback of ours did.
  virtual void failed(std::exception_ptr failure) noexcept = 0;
};

class CurlMulti : public std::enable_shared_from_this<CurlMulti> {
 public:
  using Strand = boost::asio::strand<boost::asio::any_io_executor>;

  // Loads libcurl on first use: throws Error when it cannot be loaded, and
  // std::bad_alloc when it has no memory for a multi handle.
  static std::shared_ptr<CurlMulti> create(boost::asio::any_io_executor executor);
  ~CurlMulti();
  CurlMulti(const CurlMulti&) = delete;
  CurlMulti& operator=(const CurlMulti&) = delete;

  const Strand& strand() const noexcept { return strand_; }

  // On the strand: runs `easy` until it ends, then calls transfer->finished
  // (or ->failed). The multi handle keeps `transfer` alive until then. When
  // it throws (no memory to keep it), `easy` was not added.
  void add(CURL* easy, std::shared_ptr<CurlTransfer> transfer);

  // On the strand: stops `easy` without calling back. False when it was not
  // running (it has already finished).
  bool remove(CURL* easy);

 private:
  struct Watcher;
  friend class CurlService;

  explicit CurlMulti(boost::asio::any_io_executor executor);
  // A multi handle calling back here; null when libcurl could not make one
  // or set it up.
  CURLM* make_multi();

  static int on_socket(CURL* easy, curl_socket_t socket, int what, void* self, void*);
  static int on_timer(CURLM* multi, long timeout_ms, void* self);

  // When the execution context shuts down: drops every running transfer
  // with its handler. A suspended coroutine may hold a copy of the client
  // that runs its own request; only this breaks that circle.
  void shutdown();

  void watch(curl_socket_t socket, int what);
  void arm(const std::shared_ptr<Watcher>& watcher);
  void act(curl_socket_t socket, int events);
  void collect_finished();
  // After a result other than CURLM_OK: libcurl stopped halfway through its
  // work, with its timer no longer kept, so every transfer it runs may be
  // stuck for good. Each is taken off and failed, with the exception a
  // callback of ours threw, else libcurl's error (std::bad_alloc for its
  // running out of memory), and the multi handle is replaced by a new one.
  void fail_running(CURLMcode code);

  const CurlLibrary& curl_;
  class CurlService* service_;
  bool shut_down_ = false;
  Strand strand_;
  boost::asio::steady_timer timer_;
  CURLM* multi_ = nullptr;  // null only when a new one could not be made
  std::unordered_map<curl_socket_t, std::shared_ptr<Watcher>> watchers_;
  std::unordered_map<CURL*, std::shared_ptr<CurlTransfer>> running_;
  // What a callback of ours threw: no exception may cross libcurl, so the
  // callback returns its error instead and this goes to the transfers.
  std::exception_ptr callback_failure_;
};

}  // namespace morvanta
