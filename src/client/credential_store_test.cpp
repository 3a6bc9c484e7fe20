/*
 * Exercises the credential functions on real files and, in the second half, on a real Secret
 * Service. Tests open the store through store(), which reads the environment at each call, so a
 * further ScopedEnv inside a test redirects the calls after it. FileCredentials turns the keyring
 * off and compares credentials.json byte for byte, along with its mode. KeyringCredentials leaves
 * the switch unset and checks which of the two places holds a token; its tests skip themselves
 * unless MORVANTA_TEST_KEYRING is "1".
 */
#include "client/credential_store.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "client/server_config.hpp"
#include "testutil/files.hpp"
#include "platform/secret_store.hpp"

namespace morvanta {
namespace {

using namespace test;

std::string key_of(std::string_view server) {
  return std::string(trim_url(server_config(server).server));
}

// Keeps the working directory of a test and goes back to it afterwards.
class ScopedCwd {
 public:
  // The old directory is saved in the initialiser list, before the body changes it. The working
  // directory belongs to the whole process, so it affects relative paths in other threads too.
  explicit ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() { fs::current_path(old_); }
  // A copy would switch the directory back a second time, at the end of its own life.
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  fs::path old_;
};

// ---- With the keyring turned off: everything in credentials.json ----------

class FileCredentials : public testing::Test {
 protected:
  // The config directory is only named here, not created, so that tests can see whether a call
  // creates it and with which mode.
  FileCredentials()
      : config_(temp_.path() / "config"),
        file_(config_ / "credentials.json"),
        dir_env_("MORVANTA_CONFIG_DIR", config_.string()),
        keychain_env_("MORVANTA_KEYCHAIN", "0") {}

  CredentialStore store() const { return require_credential_store(); }

  // The order of these members matters: config_ is built from temp_, and file_ and dir_env_ from
  // config_.
  TempDir temp_;
  fs::path config_;
  fs::path file_;
  ScopedEnv dir_env_;
  ScopedEnv keychain_env_;
};

// The first write creates both the directory, 0700, and the file, 0600. The expected text pins the
// two-space indent and the absence of a final newline.
TEST_F(FileCredentials, SignInWritesOneMemberUnderTheServerKey) {
  const std::string key = key_of("http://localhost:4000/");
  EXPECT_EQ(key, "http://localhost:4000");
  EXPECT_EQ(credential_set(store(), key, "tok-1"), file_);
  EXPECT_EQ(slurp(file_), "{\n  \"http://localhost:4000\": \"tok-1\"\n}");
  EXPECT_EQ(mode_of(file_), 0600u);
  EXPECT_EQ(mode_of(config_), 0700u);
  EXPECT_EQ(credential_get(store(), key), "tok-1");
  EXPECT_EQ(credential_get(store(), "http://localhost:4001"), std::nullopt);
}

TEST_F(FileCredentials, StoreIsTheConfigDirectoryWithTheKeychainSwitch) {
  CredentialStore opened = store();
  EXPECT_EQ(opened.path, file_);
  EXPECT_FALSE(opened.use_keychain);
}

struct KeychainCase {
  const char* name;
  // No value means that the variable is unset, which is a different case from the empty string.
  std::optional<std::string> value;
  bool use_keychain;
};

class KeychainSwitch : public testing::TestWithParam<KeychainCase> {};

// Opening the store only composes a path, so a directory that doesn't exist will do. The switch is
// compared as a whole string without trimming, so " 0" and "00" leave the keychain on.
TEST_P(KeychainSwitch, IsOffOnlyForExactlyZero) {
  ScopedEnv dir("MORVANTA_CONFIG_DIR", "/nonexistent/morvanta-config");
  ScopedEnv keychain("MORVANTA_KEYCHAIN", GetParam().value);
  std::optional<CredentialStore> opened = credential_store_open();
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->use_keychain, GetParam().use_keychain);
  EXPECT_EQ(opened->path, fs::path("/nonexistent/morvanta-config/credentials.json"));
}

INSTANTIATE_TEST_SUITE_P(Table, KeychainSwitch,
                         testing::Values(KeychainCase{"Unset", std::nullopt, true},
                                         KeychainCase{"Zero", "0", false},
                                         KeychainCase{"False", "false", true},
                                         KeychainCase{"SpaceZero", " 0", true},
                                         KeychainCase{"ZeroSpace", "0 ", true},
                                         KeychainCase{"DoubleZero", "00", true},
                                         KeychainCase{"Empty", "", true},
                                         KeychainCase{"NotUtf8", "\xff", true}),
                         [](const testing::TestParamInfo<KeychainCase>& info) {
                           return std::string(info.param.name);
                         });

// The number under n.example makes the whole file read as an empty map, so even tok-other isn't
// found. The sign-in then starts from that empty map, and its rewrite leaves just the new entry.
TEST_F(FileCredentials, ANonStringValueMakesTheWholeFileCountAsEmpty) {
  fs::create_directory(config_);
  put(file_, R"({"http://other.example": "tok-other", "http://n.example": 1})");
  EXPECT_EQ(credential_get(store(), "http://other.example"), std::nullopt);
  credential_set(store(), "http://localhost:4000", "tok-1");
  EXPECT_EQ(slurp(file_), "{\n  \"http://localhost:4000\": \"tok-1\"\n}");
}

// The members come out sorted by key: b.example is stored first, yet a.example leads the file.
TEST_F(FileCredentials, SignInKeepsTheOtherServersAndReplacesItsOwn) {
  credential_set(store(), "https://b.example", "tok-b");
  credential_set(store(), "http://a.example", "tok-a");
  credential_set(store(), "https://b.example", "tok-b2");
  EXPECT_EQ(slurp(file_),
            "{\n  \"http://a.example\": \"tok-a\",\n  \"https://b.example\": \"tok-b2\"\n}");
}

TEST_F(FileCredentials, ServersThatDifferOnlyInATrailingSlashShareOneEntry) {
  // The trimming happens in key_of; credential_set uses the key exactly as given.
  credential_set(store(), key_of("http://h.example:8080/"), "tok");
  EXPECT_EQ(credential_get(store(), key_of("http://h.example:8080")), "tok");
  // The API base plays no part in the key.
  ServerConfig config = server_config_with_api_url(server_config("http://h.example:8080"),
                                                   "https://api.elsewhere.example:8443");
  EXPECT_EQ(credential_get(store(), trim_url(config.server)), "tok");
}

TEST_F(FileCredentials, SignOutRemovesOnlyThatServer) {
  credential_set(store(), "http://a.example", "tok-a");
  credential_set(store(), "http://b.example", "tok-b");
  credential_delete(store(), "http://a.example");
  EXPECT_EQ(slurp(file_), "{\n  \"http://b.example\": \"tok-b\"\n}");
  EXPECT_EQ(credential_get(store(), "http://a.example"), std::nullopt);
  credential_delete(store(), "http://b.example");
  // Removing the last entry leaves an empty object, not a missing file.
  EXPECT_EQ(slurp(file_), "{}");
}

TEST_F(FileCredentials, SignOutOfAnUnknownServerIsNoErrorAndChangesNothing) {
  credential_delete(store(), "http://a.example");
  EXPECT_FALSE(fs::exists(config_));
  fs::create_directory(config_);
  // The compact JSON and, below, the mode 0640 give a rewrite away: it would indent the text and
  // set the mode to 0600.
  put(file_, R"({"http://b.example":"tok-b"})");
  ::chmod(file_.c_str(), 0640);
  credential_delete(store(), "http://a.example");
  EXPECT_EQ(slurp(file_), R"({"http://b.example":"tok-b"})");
  EXPECT_EQ(mode_of(file_), 0640u);
}

// The mode is loosened between the calls, so each check shows that the write before it set 0600
// afresh, and not that an earlier mode survived.
TEST_F(FileCredentials, EveryWriteLeavesTheFileOwnerOnlyAndNoTemporaryFile) {
  credential_set(store(), "http://a.example", "tok-a");
  EXPECT_EQ(mode_of(file_), 0600u);
  ::chmod(file_.c_str(), 0644);
  credential_set(store(), "http://b.example", "tok-b");
  EXPECT_EQ(mode_of(file_), 0600u);
  ::chmod(file_.c_str(), 0644);
  credential_delete(store(), "http://a.example");
  EXPECT_EQ(mode_of(file_), 0600u);
  // The lock file beside it stays, empty and owner-only.
  EXPECT_EQ(names_in(config_),
            (std::vector<std::string>{"credentials.json", "credentials.json.lock"}));
  EXPECT_EQ(mode_of(config_ / "credentials.json.lock"), 0600u);
  EXPECT_EQ(slurp(config_ / "credentials.json.lock"), "");
}

// Sign-ins of several processes at once, each of its own server: every token
// stays. Threads stand in for the processes; each call opens the lock file
// anew, as a process does.
TEST_F(FileCredentials, WritersAtOnceKeepEveryToken) {
  // 6 writers with 15 servers each make 90 different keys. Each write reads the whole file and
  // replaces it, so writers that didn't wait for one another would lose tokens.
  constexpr int writers = 6;
  constexpr int tokens_each = 15;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int w = 0; w < writers; ++w) {
    // The writer's number is captured by value, because the loop changes it while the thread runs.
    // The other captures outlive the threads, which are joined below.
    threads.emplace_back([&, w] {
      for (int t = 0; t < tokens_each; ++t) {
        // An exception that left the thread's function would end the whole process, so failures
        // are counted and checked after the join.
        try {
          credential_set(store(), fmt::format("http://s{}-{}.example", w, t), "tok");
        } catch (const Error&) {
          ++failures;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  const CredentialStore s = store();
  int kept = 0;
  for (int w = 0; w < writers; ++w) {
    for (int t = 0; t < tokens_each; ++t) {
      if (credential_get(s, fmt::format("http://s{}-{}.example", w, t))) ++kept;
    }
  }
  EXPECT_EQ(kept, writers * tokens_each);
  // Deleting at once as well.
  threads.clear();
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([&, w] {
      // Steps through the even numbers, 0 to 14, so the deletions fall between tokens that must
      // stay.
      for (int t = 0; t < tokens_each; t += 2) {
        credential_delete(store(), fmt::format("http://s{}-{}.example", w, t));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  kept = 0;
  for (int w = 0; w < writers; ++w) {
    for (int t = 0; t < tokens_each; ++t) {
      if (credential_get(s, fmt::format("http://s{}-{}.example", w, t))) ++kept;
    }
  }
  // Each writer loses 8 of its 15 tokens and keeps 7, which is 15 / 2 in whole numbers, so 6 * 7 =
  // 42 remain.
  EXPECT_EQ(kept, writers * (tokens_each / 2));
}

// The mode 0700 is for a directory that the write itself creates; one that is already there is
// left as it is.
TEST_F(FileCredentials, AnExistingDirectoryKeepsItsMode) {
  fs::create_directory(config_);
  ::chmod(config_.c_str(), 0755);
  credential_set(store(), "http://a.example", "tok-a");
  EXPECT_EQ(mode_of(config_), 0755u);
}

TEST_F(FileCredentials, AFileThatCannotBeReadIsNeverOverwritten) {
  ::chmod(temp_.path().c_str(), 0777);
  // Both directories are open to everyone, so that the file's own mode is the one obstacle and the
  // error is about reading it.
  fs::create_directory(config_);
  ::chmod(config_.c_str(), 0777);
  const std::string content = R"({"http://other.example":"keep-me"})";
  put(file_, content);
  make_unreadable(file_);
  const std::string reading = "reading " + file_.string() + ": Permission denied";
  EXPECT_EQ(error_as_unprivileged([&] { credential_set(store(), "http://a.example", "tok"); }),
            reading);
  EXPECT_EQ(error_as_unprivileged([&] { credential_delete(store(), "http://other.example"); }),
            reading);
  // Nor is it taken for a file without the token.
  EXPECT_EQ(error_as_unprivileged([&] { credential_get(store(), "http://other.example"); }),
            reading);
  ::chmod(file_.c_str(), 0600);
  // The file is made readable again just for this comparison, which shows that neither the sign-in
  // nor the sign-out touched it.
  EXPECT_EQ(slurp(file_), content);
}

TEST_F(FileCredentials, DirectoryThatCannotBeCreated) {
  // A regular file stands where a parent directory is needed, which makes the creation fail even
  // for root, unlike a missing permission.
  put(temp_.path() / "file", "x");
  ScopedEnv dir("MORVANTA_CONFIG_DIR", (temp_.path() / "file" / "morvanta").string());
  EXPECT_EQ(error_of([&] { credential_set(store(), "http://a.example", "tok"); }),
            "creating " + (temp_.path() / "file" / "morvanta").string() + ": Not a directory");
}

// Set but empty is not the same as unset: the store's path becomes the bare file name. It is
// relative, so the calls below work on the temporary directory only while cwd is alive, and the
// checks on the file use its full path.
TEST_F(FileCredentials, AnEmptyConfigDirMeansTheWorkingDirectory) {
  ScopedEnv dir("MORVANTA_CONFIG_DIR", "");
  ScopedCwd cwd(temp_.path());
  EXPECT_EQ(store().path, fs::path("credentials.json"));
  EXPECT_EQ(credential_set(store(), "http://a.example", "tok"), fs::path("credentials.json"));
  EXPECT_EQ(slurp(temp_.path() / "credentials.json"), "{\n  \"http://a.example\": \"tok\"\n}");
  EXPECT_EQ(mode_of(temp_.path() / "credentials.json"), 0600u);
  EXPECT_EQ(credential_get(store(), "http://a.example"), "tok");
  credential_delete(store(), "http://a.example");
  EXPECT_EQ(slurp(temp_.path() / "credentials.json"), "{}");
}

// ---- Against a real Secret Service (tests/keyring/run-with-keyring) --------

class KeyringCredentials : public testing::Test {
 protected:
  // The switch is explicitly unset, so that a "0" in the surrounding environment can't turn these
  // tests into file tests.
  KeyringCredentials()
      : config_(temp_.path() / "config"),
        file_(config_ / "credentials.json"),
        dir_env_("MORVANTA_CONFIG_DIR", config_.string()),
        keychain_env_("MORVANTA_KEYCHAIN", std::nullopt) {}

  // Skipping here keeps the test body from running, so the keyring is left alone unless the flag
  // asks for it. Once it does, an unusable keyring is a failure and not a reason to skip.
  void SetUp() override {
    const char* flag = std::getenv("MORVANTA_TEST_KEYRING");
    if (flag == nullptr || std::string(flag) != "1") {
      GTEST_SKIP() << "run under tests/keyring/run-with-keyring";
    }
    ASSERT_TRUE(secret_store_usable());
  }

  void TearDown() override {
    // TearDown also runs after a skip, when the keyring must not be touched.
    if (IsSkipped()) return;
    // Leave the keyring as the test found it.
    for (const char* key : {"http://localhost:4000", "http://a.example", "http://b.example"}) {
      // The list above must name each server that these tests store in the keyring. An entry that
      // is already gone does no harm.
      secret_store_delete(std::string(key) + ".morvanta");
    }
  }

  CredentialStore store() const { return require_credential_store(); }

  TempDir temp_;
  fs::path config_;
  fs::path file_;
  ScopedEnv dir_env_;
  ScopedEnv keychain_env_;
};

TEST_F(KeyringCredentials, SignInGoesToTheKeyringAndNotTheFile) {
  const std::string key = key_of("http://localhost:4000/");
  EXPECT_EQ(credential_set(store(), key, "tok-1"), std::nullopt);
  // Taking the key out of the file after a keyring sign-in must not create the file.
  EXPECT_FALSE(fs::exists(file_));
  // Read by the literal target name, past credential_get, so a change of the name's form, which
  // would orphan stored tokens, shows up here.
  EXPECT_EQ(secret_store_read("http://localhost:4000.morvanta"), "tok-1");
  EXPECT_EQ(credential_get(store(), key), "tok-1");
  EXPECT_EQ(credential_get(store(), key_of("http://localhost:4000")), "tok-1");

  credential_delete(store(), key);
  EXPECT_EQ(credential_get(store(), key), std::nullopt);
  EXPECT_EQ(secret_store_read("http://localhost:4000.morvanta"), std::nullopt);
  EXPECT_FALSE(fs::exists(file_));
}

// The old token has to go, or it would come back into use when the keyring fails. The other
// server's token stays in the file and is still found there, as the keyring has no entry for it.
TEST_F(KeyringCredentials, SignInTakesTheServerOutOfTheFile) {
  fs::create_directory(config_);
  put(file_, R"({"http://a.example":"old","http://b.example":"tok-b"})");
  ::chmod(file_.c_str(), 0644);
  EXPECT_EQ(credential_set(store(), "http://a.example", "new"), std::nullopt);
  EXPECT_EQ(slurp(file_), "{\n  \"http://b.example\": \"tok-b\"\n}");
  EXPECT_EQ(mode_of(file_), 0600u);
  EXPECT_EQ(credential_get(store(), "http://a.example"), "new");
  EXPECT_EQ(credential_get(store(), "http://b.example"), "tok-b");
}

// The keyring is usable here, so it is the switch alone that sends the token to the file.
TEST_F(KeyringCredentials, KeychainOffKeepsTheKeyringOutOfIt) {
  ScopedEnv keychain("MORVANTA_KEYCHAIN", "0");
  EXPECT_EQ(credential_set(store(), "http://a.example", "tok"), file_);
  EXPECT_EQ(secret_store_read("http://a.example.morvanta"), std::nullopt);
  EXPECT_EQ(credential_get(store(), "http://a.example"), "tok");
}

TEST_F(KeyringCredentials, KeychainValuesOtherThanZeroUseTheKeyring) {
  for (const char* value : {"false", " 0", "1"}) {
    ScopedEnv keychain("MORVANTA_KEYCHAIN", value);
    // The value also serves as the token, so each round stores a different one and a round that
    // wrote nothing would be noticed.
    EXPECT_EQ(credential_set(store(), "http://a.example", value), std::nullopt) << value;
    EXPECT_EQ(secret_store_read("http://a.example.morvanta"), value);
  }
  EXPECT_FALSE(fs::exists(file_));
}

TEST_F(KeyringCredentials, LookUpFallsBackToTheFile) {
  fs::create_directory(config_);
  put(file_, R"({"http://a.example":"from-file"})");
  EXPECT_EQ(credential_get(store(), "http://a.example"), "from-file");
  // The keyring's entry comes first.
  secret_store_write("http://a.example.morvanta", "http://a.example", "from-keyring");
  // The file still holds "from-file", so this shows which place wins when both have an entry.
  EXPECT_EQ(credential_get(store(), "http://a.example"), "from-keyring");
}

TEST_F(KeyringCredentials, SignOutRemovesTheServerFromBothPlaces) {
  credential_set(store(), "http://a.example", "in-keyring");
  fs::create_directory(config_);
  // Written by hand after the sign-in: credential_set would have taken the server out of the file,
  // so it can't produce a token in both places.
  put(file_, R"({"http://a.example":"in-file","http://b.example":"tok-b"})");
  credential_delete(store(), "http://a.example");
  EXPECT_EQ(secret_store_read("http://a.example.morvanta"), std::nullopt);
  EXPECT_EQ(slurp(file_), "{\n  \"http://b.example\": \"tok-b\"\n}");
  EXPECT_EQ(credential_get(store(), "http://a.example"), std::nullopt);
}

TEST_F(KeyringCredentials, SignOutWithNoEntryAnywhereIsNoError) {
  credential_delete(store(), "http://a.example");
  EXPECT_FALSE(fs::exists(file_));
}

}  // namespace
}  // namespace morvanta
