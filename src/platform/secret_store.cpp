#include "platform/secret_store.hpp"

#include <fmt/format.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/error.hpp"

namespace morvanta {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kUsableBound{2000};
constexpr milliseconds kOperationBound{5000};
// Once the bound has cancelled a call, how long the call may take to wind
// down before it is left behind.
constexpr milliseconds kWindDown{1000};

// A Secret Service client that refuses every prompt: asking for one (to
// unlock a collection, to confirm a deletion) fails the call instead of
// putting a dialog in front of the user or waiting for one that can't open.
struct QuietService {
  SecretService parent;
};
struct QuietServiceClass {
  SecretServiceClass parent_class;
};

G_DEFINE_TYPE(QuietService, quiet_service, SECRET_TYPE_SERVICE)

constexpr const char* kPromptRefused = "the keyring wants to ask the user, which morvanta never does";

GVariant* quiet_prompt_sync(SecretService*, SecretPrompt*, GCancellable*, const GVariantType*,
                            GError** error) {
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, kPromptRefused);
  return nullptr;
}

void quiet_prompt_async(SecretService* self, SecretPrompt*, const GVariantType*, GCancellable*,
                        GAsyncReadyCallback callback, gpointer user_data) {
  g_task_report_new_error(self, callback, user_data, reinterpret_cast<gpointer>(&quiet_prompt_async),
                          G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "%s", kPromptRefused);
}

GVariant* quiet_prompt_finish(SecretService*, GAsyncResult* result, GError** error) {
  return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

void quiet_service_class_init(QuietServiceClass* klass) {
  SecretServiceClass* service = SECRET_SERVICE_CLASS(klass);
  service->prompt_sync = quiet_prompt_sync;
  service->prompt_async = quiet_prompt_async;
  service->prompt_finish = quiet_prompt_finish;
}

void quiet_service_init(QuietService*) {}

// Owning pointers for GLib values.
struct GObjectUnref {
  void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct ItemListFree {
  void operator()(GList* list) const noexcept { g_list_free_full(list, g_object_unref); }
};

struct SecretValueUnref {
  void operator()(SecretValue* value) const noexcept { secret_value_unref(value); }
};

struct ErrorFree {
  void operator()(GError* error) const noexcept { g_error_free(error); }
};

const SecretSchema* schema() {
  static const SecretSchema value = [] {
    SecretSchema s{};
    s.name = "morvanta";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"target", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &value;
}

// Keyring calls run one at a time on this main context, iterated only by the
// thread making the call, so that no runtime thread's own context is touched.
struct Keyring {
  std::mutex mutex;
  GMainContext* context = g_main_context_new();
  SecretService* service = nullptr;  // set once the store is found usable
};

Keyring& keyring() {
  static Keyring* instance = new Keyring;  // lives as long as the process
  return *instance;
}

// Holds the keyring for one call and makes its context the calling thread's
// default, so that libsecret's callbacks arrive there.
class KeyringScope {
 public:
  KeyringScope() : lock_(keyring().mutex) { g_main_context_push_thread_default(keyring().context); }
  ~KeyringScope() { g_main_context_pop_thread_default(keyring().context); }
  KeyringScope(const KeyringScope&) = delete;
  KeyringScope& operator=(const KeyringScope&) = delete;

 private:
  std::unique_lock<std::mutex> lock_;
};

// What an asynchronous call and its waiter share. A call left behind after
// its bound may still complete during a later call, so this lives until both
// sides are done with it. Only touched under the keyring's lock.
struct Pending {
  int refs = 1;
  GAsyncResult* result = nullptr;
  GHashTable* attributes = nullptr;  // kept alive for as long as the call
  SecretValue* value = nullptr;

  void release() {
    if (--refs > 0) return;
    if (result != nullptr) g_object_unref(result);
    if (attributes != nullptr) g_hash_table_unref(attributes);
    if (value != nullptr) secret_value_unref(value);
    delete this;
  }
};

void on_ready(GObject*, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  pending->result = G_ASYNC_RESULT(g_object_ref(result));
  pending->release();
}

guint millis_until(Clock::time_point when) {
  auto left = std::chrono::ceil<milliseconds>(when - Clock::now()).count();
  return left > 0 ? static_cast<guint>(left) : 0;
}

Error timed_out() { return Error("the Secret Service did not answer in time"); }

// One asynchronous libsecret call, made under a KeyringScope: start it with
// cancellable() and the callback pair, then wait().
class Call {
 public:
  Call() : pending_(new Pending), cancellable_(g_cancellable_new()) {}
  ~Call() { pending_->release(); }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  Pending& pending() { return *pending_; }
  GCancellable* cancellable() const { return cancellable_.get(); }
  static constexpr GAsyncReadyCallback callback = on_ready;
  gpointer callback_data() {
    ++pending_->refs;
    return pending_;
  }

  // Runs the context until the result arrives. At `deadline` the call is
  // cancelled; if it has still not finished a moment later it is left behind
  // and the time-out thrown.
  GAsyncResult* wait(Clock::time_point deadline) {
    GMainContext* context = keyring().context;
    bool abandoned = false;
    GSource* cancel = g_timeout_source_new(millis_until(deadline));
    g_source_set_callback(
        cancel,
        [](gpointer cancellable) -> gboolean {
          g_cancellable_cancel(G_CANCELLABLE(cancellable));
          return G_SOURCE_REMOVE;
        },
        cancellable_.get(), nullptr);
    g_source_attach(cancel, context);
    GSource* give_up = g_timeout_source_new(millis_until(deadline + kWindDown));
    g_source_set_callback(
        give_up,
        [](gpointer flag) -> gboolean {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &abandoned, nullptr);
    g_source_attach(give_up, context);
    while (pending_->result == nullptr && !abandoned) g_main_context_iteration(context, TRUE);
    g_source_destroy(cancel);
    g_source_unref(cancel);
    g_source_destroy(give_up);
    g_source_unref(give_up);
    if (pending_->result == nullptr) throw timed_out();
    return pending_->result;
  }

  // Throws when the finished call failed: the service's message, or the
  // time-out when the failure is the bound's own cancellation.
  void check(GError* error) const {
    if (error == nullptr) return;
    std::unique_ptr<GError, ErrorFree> owned(error);
    if (g_cancellable_is_cancelled(cancellable_.get()) &&
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      throw timed_out();
    }
    throw Error(error->message);
  }

 private:
  Pending* pending_;
  GPtr<GCancellable> cancellable_;
};

GHashTable* attributes(std::string_view target, std::string_view user = {}) {
  GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  g_hash_table_insert(table, g_strdup("target"), g_strndup(target.data(), target.size()));
  if (!user.empty()) g_hash_table_insert(table, g_strdup("user"), g_strndup(user.data(), user.size()));
  return table;
}

// Opens the Secret Service and checks that it can be used without asking the
// user anything. Null when it can't.
SecretService* open_service(milliseconds bound) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || address[0] == '\0') return nullptr;
  const Clock::time_point deadline = Clock::now() + bound;
  KeyringScope scope;
  try {
    // Reach the bus on a connection of our own first: libsecret's shared
    // connection is made once per process, and this one answers for the
    // address as it is now.
    {
      Call call;
      g_dbus_connection_new_for_address(
          address,
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, call.cancellable(), Call::callback, call.callback_data());
      GError* error = nullptr;
      GPtr<GDBusConnection> bus(g_dbus_connection_new_for_address_finish(call.wait(deadline), &error));
      call.check(error);
      g_dbus_connection_close(bus.get(), nullptr, nullptr, nullptr);
    }
    GPtr<SecretService> service;
    {
      Call call;
      secret_service_open(quiet_service_get_type(), nullptr,
                          SECRET_SERVICE_OPEN_SESSION, call.cancellable(), Call::callback,
                          call.callback_data());
      GError* error = nullptr;
      service.reset(secret_service_open_finish(call.wait(deadline), &error));
      call.check(error);
    }
    {
      Call call;
      secret_collection_for_alias(service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                  call.cancellable(), Call::callback, call.callback_data());
      GError* error = nullptr;
      GPtr<SecretCollection> collection(
          secret_collection_for_alias_finish(call.wait(deadline), &error));
      call.check(error);
      // Without an unlocked default collection every write would need the
      // user to create or unlock one.
      if (collection == nullptr || secret_collection_get_locked(collection.get())) return nullptr;
    }
    return service.release();
  } catch (const Error&) {
    return nullptr;
  }
}

SecretService* usable_service() {
  if (!secret_store_usable()) throw Error("the Secret Service is not available");
  return keyring().service;
}

}  // namespace

bool secret_store_usable() {
  static const bool usable = [] {
    keyring().service = open_service(kUsableBound);
    return keyring().service != nullptr;
  }();
  return usable;
}

bool secret_store_probe(milliseconds bound) {
  GPtr<SecretService> service(open_service(bound));
  return service != nullptr;
}

std::optional<std::string> secret_store_read(std::string_view target) {
  SecretService* service = usable_service();
  const Clock::time_point deadline = Clock::now() + kOperationBound;
  KeyringScope scope;
  try {
    Call call;
    call.pending().attributes = attributes(target);
    // No SECRET_SEARCH_UNLOCK: an entry in a locked collection stays locked.
    secret_service_search(service, schema(), call.pending().attributes,
                          SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                          call.cancellable(), Call::callback, call.callback_data());
    GError* error = nullptr;
    std::unique_ptr<GList, ItemListFree> items(
        secret_service_search_finish(service, call.wait(deadline), &error));
    call.check(error);
    if (items == nullptr) return std::nullopt;
    for (GList* item = items.get(); item != nullptr; item = item->next) {
      std::unique_ptr<SecretValue, SecretValueUnref> value(
          secret_item_get_secret(SECRET_ITEM(item->data)));
      if (value == nullptr) continue;
      gsize length = 0;
      const gchar* bytes = secret_value_get(value.get(), &length);
      if (!g_utf8_validate_len(bytes, length, nullptr)) throw Error("the secret is not UTF-8 text");
      return std::string(bytes, length);
    }
    throw Error("the entry is in a locked keyring");
  } catch (Error& error) {
    throw std::move(error.context(fmt::format("could not read the keyring entry {}", target)));
  }
}

void secret_store_write(std::string_view target, std::string_view user, std::string_view secret) {
  SecretService* service = usable_service();
  const Clock::time_point deadline = Clock::now() + kOperationBound;
  KeyringScope scope;
  try {
    Call call;
    call.pending().attributes = attributes(target, user);
    call.pending().value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    std::string label(target);
    secret_service_store(service, schema(), call.pending().attributes, SECRET_COLLECTION_DEFAULT,
                         label.c_str(), call.pending().value, call.cancellable(), Call::callback,
                         call.callback_data());
    GError* error = nullptr;
    secret_service_store_finish(service, call.wait(deadline), &error);
    call.check(error);
  } catch (Error& error) {
    throw std::move(error.context(fmt::format("could not write the keyring entry {}", target)));
  }
}

bool secret_store_delete(std::string_view target) {
  SecretService* service = usable_service();
  const Clock::time_point deadline = Clock::now() + kOperationBound;
  KeyringScope scope;
  try {
    Call call;
    call.pending().attributes = attributes(target);
    secret_service_clear(service, schema(), call.pending().attributes, call.cancellable(),
                         Call::callback, call.callback_data());
    GError* error = nullptr;
    gboolean removed = secret_service_clear_finish(service, call.wait(deadline), &error);
    call.check(error);
    return removed != FALSE;
  } catch (Error& error) {
    throw std::move(error.context(fmt::format("could not delete the keyring entry {}", target)));
  }
}

}  // namespace morvanta
