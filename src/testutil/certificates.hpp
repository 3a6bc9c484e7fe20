// For tests only: a throw-away CA and a server certificate for one host,
// made by the emulator's own helper in a folder of their own.
#pragma once

#include <stdexcept>
#include <string>

#include "testutil/emulator_process.hpp"
#include "testutil/temp_dir.hpp"

namespace morvanta::test {

struct TestCertificates {
  explicit TestCertificates(const std::string& host) {
    ChildProcess python(
        {"/usr/bin/python3", "-c",
         "import sys; from pathlib import Path; from tests.service.tls import make_certificates; "
         "make_certificates(Path(sys.argv[1]), [sys.argv[2]]); print('ok', flush=True)",
         dir.path().string(), host},
        repo_root());
    if (python.read_line() != "ok") throw std::runtime_error("no certificates");
  }
  std::string ca() const { return (dir.path() / "ca.pem").string(); }
  std::string cert() const { return (dir.path() / "server.pem").string(); }
  std::string key() const { return (dir.path() / "server-key.pem").string(); }
  TempDir dir;
};

}  // namespace morvanta::test
