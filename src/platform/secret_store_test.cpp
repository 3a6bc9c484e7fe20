/*
 * Exercises the secret store in three surroundings: whatever machine runs the tests, a private
 * keyring, and a bus with no Secret Service on it. The two fixtures read the same variable in
 * SetUp and each wants a different value, so one run covers at most one of them and skips the
 * other's tests. The keyring tests share one store, so each uses targets of its own and deletes
 * what it wrote.
 */
#include "platform/secret_store.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/error.hpp"
#include "testutil/scoped_env.hpp"

namespace morvanta {
namespace {

using test::ScopedEnv;

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// The probe must give up on its own well before a generous bound: these
// cases are decided without waiting for an answer.
TEST(SecretStoreProbe, NoSessionBusIsNotUsable) {
  for (std::optional<std::string> address : {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", address);
    auto start = Clock::now();
    // The probe is called rather than secret_store_usable(), which keeps its first answer for the
    // whole process and could not see the changed address.
    EXPECT_FALSE(secret_store_probe(seconds(30)));
    // A probe that used up its 30 s bound would fail here.
    EXPECT_LT(Clock::now() - start, seconds(10));
  }
}

TEST(SecretStoreProbe, UnreachableSessionBusIsNotUsable) {
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/morvanta-test-bus");
  auto start = Clock::now();
  EXPECT_FALSE(secret_store_probe(seconds(30)));
  EXPECT_LT(Clock::now() - start, seconds(10));
}

TEST(SecretStoreProbe, OperationsWithoutAStoreFail) {
  // With a usable store the write would succeed and leave an entry behind in it.
  if (secret_store_usable()) GTEST_SKIP() << "a Secret Service is usable here";
  EXPECT_THROW(secret_store_read("x.morvanta"), Error);
  EXPECT_THROW(secret_store_write("x.morvanta", "x", "t"), Error);
  EXPECT_THROW(secret_store_delete("x.morvanta"), Error);
}

// The tests below need the private keyring of tests/keyring/run-with-keyring.
class KeyringSecretStore : public testing::Test {
 protected:
  void SetUp() override {
    const char* flag = std::getenv("MORVANTA_TEST_KEYRING");
    if (flag == nullptr || std::string(flag) != "1") {
      GTEST_SKIP() << "run under tests/keyring/run-with-keyring";
    }
    // A fatal failure in SetUp keeps the test body from running against a store that is not there.
    ASSERT_TRUE(secret_store_usable());
  }
};

TEST_F(KeyringSecretStore, WritesReadsAndDeletes) {
  const std::string target = "http://store.example.morvanta";
  EXPECT_EQ(secret_store_read(target), std::nullopt);
  secret_store_write(target, "http://store.example", "token-1");
  EXPECT_EQ(secret_store_read(target), "token-1");
  EXPECT_TRUE(secret_store_delete(target));
  EXPECT_EQ(secret_store_read(target), std::nullopt);
  EXPECT_FALSE(secret_store_delete(target));
}

TEST_F(KeyringSecretStore, WritingAgainReplacesTheSecret) {
  const std::string target = "https://replace.example.morvanta";
  secret_store_write(target, "https://replace.example", "first");
  secret_store_write(target, "https://replace.example", "second");
  EXPECT_EQ(secret_store_read(target), "second");
  EXPECT_TRUE(secret_store_delete(target));
  EXPECT_EQ(secret_store_read(target), std::nullopt);
}

TEST_F(KeyringSecretStore, EntriesAreKeptApartByTarget) {
  secret_store_write("http://a.example.morvanta", "http://a.example", "token-a");
  // The two targets differ only by the port, so a looser match would show when deleting the first
  // removed the second as well.
  secret_store_write("http://a.example:8080.morvanta", "http://a.example:8080", "token-b");
  EXPECT_EQ(secret_store_read("http://a.example.morvanta"), "token-a");
  EXPECT_EQ(secret_store_read("http://a.example:8080.morvanta"), "token-b");
  EXPECT_TRUE(secret_store_delete("http://a.example.morvanta"));
  EXPECT_EQ(secret_store_read("http://a.example:8080.morvanta"), "token-b");
  EXPECT_TRUE(secret_store_delete("http://a.example:8080.morvanta"));
}

TEST_F(KeyringSecretStore, KeepsAnyTextWhole) {
  const std::string target = "http://text.example.morvanta";
  // Holds multi-byte characters, quotes, a backslash and a space, then 5000 letters, so escaping,
  // re-encoding or cutting short would show.
  const std::string secret = "ünïcødé \"quoted\" \\ " + std::string(5000, 'z');
  secret_store_write(target, "http://text.example", secret);
  EXPECT_EQ(secret_store_read(target), secret);
  EXPECT_TRUE(secret_store_delete(target));
}

// The tests below need the bare private bus of
// tests/keyring/run-with-keyring --bus-only, where no Secret Service runs.
class BusOnlySecretStore : public testing::Test {
 protected:
  void SetUp() override {
    const char* flag = std::getenv("MORVANTA_TEST_KEYRING");
    if (flag == nullptr || std::string(flag) != "bus-only") {
      GTEST_SKIP() << "run under tests/keyring/run-with-keyring --bus-only";
    }
  }
};

TEST_F(BusOnlySecretStore, NoServiceOnTheBusIsNotUsable) {
  auto start = Clock::now();
  EXPECT_FALSE(secret_store_probe(seconds(30)));
  EXPECT_LT(Clock::now() - start, seconds(10));
}

// Drops every method call that reaches the connection, so callers wait for
// an answer that never comes.
GDBusMessage* drop_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  // The filter owns the message it is given: returning null drops it, so the reference must be
  // released first. Replies and signals pass, as does all that is sent out.
  if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
    g_object_unref(message);
    return nullptr;
  }
  return message;
}

TEST_F(BusOnlySecretStore, AServiceThatNeverAnswersIsNotUsableWithinTheBound) {
  GError* error = nullptr;
  GDBusConnection* silent = g_dbus_connection_new_for_address_sync(
      std::getenv("DBUS_SESSION_BUS_ADDRESS"),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  // The streamed text is evaluated only when the assertion fails; on success error is still null
  // and must not be read.
  ASSERT_NE(silent, nullptr) << error->message;
  GVariant* reply = g_dbus_connection_call_sync(
      silent, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.freedesktop.secrets", 0u), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  ASSERT_NE(reply, nullptr) << error->message;
  g_variant_unref(reply);
  // Without the filter GDBus would itself answer a call to an object nobody registered with an
  // error, and the probe would end at once instead of running into its bound.
  g_dbus_connection_add_filter(silent, drop_calls, nullptr, nullptr);

  auto start = Clock::now();
  EXPECT_FALSE(secret_store_probe(milliseconds(500)));
  // Bounded: not the 25 s that D-Bus itself would wait for an answer.
  EXPECT_LT(Clock::now() - start, seconds(10));

  // Closing the connection makes the bus release the name, so later tests find no owner again.
  g_dbus_connection_close_sync(silent, nullptr, nullptr);
  g_object_unref(silent);
}

}  // namespace
}  // namespace morvanta
