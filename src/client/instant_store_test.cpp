/*
 * Runs the store against real files in a temporary directory. The fixture points
 * MORVANTA_CONFIG_DIR there, and its store() opens the store anew at each call, so a value found
 * again has come from the disk. The tests compare the file's exact text and permissions as well as
 * the returned tokens, then go on to parallel writers, failures, and the credential store that
 * shares the directory.
 */
#include "client/instant_store.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "client/credential_store.hpp"
#include "client/server_config.hpp"
#include "testutil/files.hpp"

namespace morvanta {
namespace {

using namespace test;

// Makes a key the way the store expects it. The string is built while the temporary server_config
// still exists.
std::string key_of(std::string_view server) {
  return std::string(trim_url(server_config(server).server));
}

// The "config" directory is named but not created, so the first write has to make it. A test that
// puts a file there by hand must create the directory first, or write through the store before.
class Instants : public testing::Test {
 protected:
  Instants()
      : config_(temp_.path() / "config"),
        file_(config_ / "instants.json"),
        dir_env_("MORVANTA_CONFIG_DIR", config_.string()),
        keychain_env_("MORVANTA_KEYCHAIN", "0") {}

  InstantStore store() const {
    std::optional<InstantStore> opened = instant_store_open();
    EXPECT_TRUE(opened.has_value());
    // value_or keeps a failed open from reading an empty optional: the test then goes on with an
    // empty path and reports the failure above.
    return opened.value_or(InstantStore{});
  }

  // The order matters: config_ is built from temp_, file_ from config_, and dir_env_ from config_.
  // Destruction runs backwards, so the directory object goes last.
  TempDir temp_;
  fs::path config_;
  fs::path file_;
  ScopedEnv dir_env_;
  ScopedEnv keychain_env_;
};

TEST_F(Instants, StoreIsInTheConfigDirectory) { EXPECT_EQ(store().path, file_); }

TEST_F(Instants, SavedTokenIsFoundAgain) {
  EXPECT_EQ(instant_get(store(), "http://localhost:4000"), std::nullopt);
  instant_set(store(), "http://localhost:4000", "inst-1");
  EXPECT_EQ(slurp(file_), "{\n  \"http://localhost:4000\": \"inst-1\"\n}");
  // The write set these modes, whatever the umask would have left: the file and the directory are
  // open to their owner alone.
  EXPECT_EQ(mode_of(file_), 0600u);
  EXPECT_EQ(mode_of(config_), 0700u);
  EXPECT_EQ(instant_get(store(), "http://localhost:4000"), "inst-1");
  instant_set(store(), "http://localhost:4000", "inst-2");
  EXPECT_EQ(instant_get(store(), "http://localhost:4000"), "inst-2");
}

TEST_F(Instants, RemovingAnAbsentKeyStillWritesTheFile) {
  instant_set(store(), "http://localhost:4000", std::nullopt);
  EXPECT_EQ(slurp(file_), "{}");
  EXPECT_EQ(mode_of(file_), 0600u);
  put(file_, R"({"http://b.example":"x"})");
  ::chmod(file_.c_str(), 0644);
  // The key is absent, yet the rewrite shows: the compact text comes back indented and the mode
  // goes from 0644 to 0600.
  instant_set(store(), "http://localhost:4000", std::nullopt);
  EXPECT_EQ(slurp(file_), "{\n  \"http://b.example\": \"x\"\n}");
  EXPECT_EQ(mode_of(file_), 0600u);
}

TEST_F(Instants, WritersAtOnceKeepEveryEntry) {
  constexpr int writers = 6;
  constexpr int entries_each = 15;
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    // w is captured by value because the loop changes it while the threads run. The 6 * 15 = 90
    // keys all differ, so if two writers started from the same old map, one entry would be lost
    // and the count would fall below 90.
    threads.emplace_back([&, w] {
      for (int e = 0; e < entries_each; ++e) {
        instant_set(store(), fmt::format("http://s{}-{}.example", w, e), "inst");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  int kept = 0;
  for (int w = 0; w < writers; ++w) {
    for (int e = 0; e < entries_each; ++e) {
      if (instant_get(store(), fmt::format("http://s{}-{}.example", w, e))) ++kept;
    }
  }
  EXPECT_EQ(kept, writers * entries_each);
}

TEST_F(Instants, RemovingAKeyKeepsTheOthers) {
  instant_set(store(), "http://a.example", "inst-a");
  instant_set(store(), "http://b.example", "inst-b");
  instant_set(store(), "http://a.example", std::nullopt);
  EXPECT_EQ(slurp(file_), "{\n  \"http://b.example\": \"inst-b\"\n}");
  // The lock file stays after the writes, and no temporary file is left beside it.
  EXPECT_EQ(names_in(config_), (std::vector<std::string>{"instants.json", "instants.json.lock"}));
}

TEST_F(Instants, TheServerKeyIgnoresATrailingSlashAndTheApiUrl) {
  instant_set(store(), key_of("https://relay.example/"), "inst");
  EXPECT_EQ(instant_get(store(), key_of("https://relay.example")), "inst");
  ServerConfig config = server_config_with_api_url(server_config("https://relay.example"),
                                                   "http://127.0.0.1:9");
  EXPECT_EQ(instant_get(store(), trim_url(config.server)), "inst");
}

TEST_F(Instants, InvalidContentIsReplaced) {
  fs::create_directory(config_);
  // One value that is not a string makes the whole file count as empty, so b.example is gone after
  // the next save.
  put(file_, R"({"http://b.example": ["not", "a", "string"]})");
  EXPECT_EQ(instant_get(store(), "http://b.example"), std::nullopt);
  instant_set(store(), "http://a.example", "inst-a");
  EXPECT_EQ(slurp(file_), "{\n  \"http://a.example\": \"inst-a\"\n}");
}

TEST_F(Instants, AFileThatCannotBeReadIsNeverOverwritten) {
  ::chmod(temp_.path().c_str(), 0777);
  fs::create_directory(config_);
  ::chmod(config_.c_str(), 0777);
  const std::string content = R"({"http://b.example":"keep-me"})";
  put(file_, content);
  // The directories were opened to everyone first, so the file's own mode is what stops the
  // unprivileged caller, both when saving and when looking up.
  make_unreadable(file_);
  EXPECT_EQ(error_as_unprivileged([&] { instant_set(store(), "http://a.example", "inst"); }),
            "reading " + file_.string() + ": Permission denied");
  EXPECT_EQ(error_as_unprivileged([&] { instant_get(store(), "http://b.example"); }),
            "reading " + file_.string() + ": Permission denied");
  ::chmod(file_.c_str(), 0600);
  EXPECT_EQ(slurp(file_), content);
}

TEST_F(Instants, DirectoryThatCannotBeCreated) {
  put(temp_.path() / "file", "x");
  // Overrides the fixture's variable with the path of a regular file, which can't become a
  // directory.
  ScopedEnv dir("MORVANTA_CONFIG_DIR", (temp_.path() / "file").string());
  EXPECT_EQ(error_of([&] { instant_set(store(), "http://a.example", "inst"); }),
            "creating " + (temp_.path() / "file").string() + ": Not a directory");
}

TEST_F(Instants, AnEmptyConfigDirMeansTheWorkingDirectory) {
  ScopedEnv dir("MORVANTA_CONFIG_DIR", "");
  const fs::path old = fs::current_path();
  fs::current_path(temp_.path());
  EXPECT_EQ(store().path, fs::path("instants.json"));
  instant_set(store(), "http://a.example", "inst");
  EXPECT_EQ(instant_get(store(), "http://a.example"), "inst");
  // The store's path is relative here, so the calls above need the temporary directory as working
  // directory. It is put back before that directory is removed.
  fs::current_path(old);
  EXPECT_EQ(slurp(temp_.path() / "instants.json"), "{\n  \"http://a.example\": \"inst\"\n}");
}

TEST_F(Instants, TheTwoStoresNeverAffectEachOther) {
  CredentialStore credentials = require_credential_store();
  credential_set(credentials, "http://a.example", "login");
  instant_set(store(), "http://a.example", "inst");
  EXPECT_EQ(credential_get(credentials, "http://a.example"), "login");
  EXPECT_EQ(instant_get(store(), "http://a.example"), "inst");

  instant_set(store(), "http://a.example", std::nullopt);
  EXPECT_EQ(credential_get(credentials, "http://a.example"), "login");
  credential_delete(credentials, "http://a.example");
  instant_set(store(), "http://b.example", "inst-b");
  // b.example exists in the instant store but not among the credentials, so a delete that reached
  // the wrong file would show in the next lookup.
  credential_delete(credentials, "http://b.example");
  EXPECT_EQ(instant_get(store(), "http://b.example"), "inst-b");
  EXPECT_EQ(slurp(config_ / "credentials.json"), "{}");
  EXPECT_EQ(slurp(file_), "{\n  \"http://b.example\": \"inst-b\"\n}");
}

}  // namespace
}  // namespace morvanta
