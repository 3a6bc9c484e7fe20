// For tests: a suite against the service emulator, started once for the
// suite, with a private io_context to run coroutines on and a way to reach
// the emulator's own routes (/_control/..., /_test/...).
#pragma once

#include <string>
#include <utility>

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "http/http_client.hpp"
#include "testutil/emulator_process.hpp"
#include "testutil/run.hpp"

namespace morvanta::test {

class ServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service = new TestService(); }
  static void TearDownTestSuite() {
    delete service;
    service = nullptr;
  }

  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    return run_to_end(io, std::move(task));
  }

  // One request to the emulator at `path`; its answer, whatever the status.
  HttpResponse control(std::string method, std::string path, std::string body = {}) {
    HttpClient http(io.get_executor(), {});
    HttpRequest request;
    request.method = std::move(method);
    request.url = service->url + path;
    if (!body.empty()) request.body = std::move(body);
    return run(http.send(std::move(request)));
  }

  static inline TestService* service = nullptr;
  boost::asio::io_context io;
};

}  // namespace morvanta::test
