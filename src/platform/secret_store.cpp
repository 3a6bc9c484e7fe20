#include "platform/secret_store.hpp"

#include <fmt/format.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

#include "platform/error.hpp"
#include "platform/shared_library.hpp"
#include "platform/thread_safety.hpp"

namespace morvanta {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// libsecret and the GLib functions it is used with are loaded on first use,
// not at the program's start: with GLib, GObject and GIO they take a few
// milliseconds to map and initialise, which most commands never need. The
// headers give the types and constants; the functions are called through
// these tables, by their names without the "g_" or "secret_" prefix (which
// also steers clear of GLib's function-like macros of the same names).
#define MORVANTA_GLIB_FUNCTIONS(X)          \
  X(cancellable_cancel)                     \
  X(cancellable_is_cancelled)               \
  X(cancellable_new)                        \
  X(dbus_connection_close)                  \
  X(dbus_connection_new_for_address)        \
  X(dbus_connection_new_for_address_finish) \
  X(error_free)                             \
  X(error_matches)                          \
  X(error_new_literal)                      \
  X(free)                                   \
  X(hash_table_insert)                      \
  X(hash_table_new_full)                    \
  X(hash_table_unref)                       \
  X(intern_static_string)                   \
  X(io_error_quark)                         \
  X(list_free_full)                         \
  X(main_context_iteration)                 \
  X(main_context_new)                       \
  X(main_context_pop_thread_default)        \
  X(main_context_push_thread_default)       \
  X(object_ref)                             \
  X(object_unref)                           \
  X(set_error_literal)                      \
  X(source_attach)                          \
  X(source_destroy)                         \
  X(source_set_callback)                    \
  X(source_unref)                           \
  X(str_equal)                              \
  X(str_hash)                               \
  X(strdup)                                 \
  X(strndup)                                \
  X(task_propagate_pointer)                 \
  X(task_report_error)                      \
  X(timeout_source_new)                     \
  X(type_register_static_simple)            \
  X(utf8_validate_len)

#define MORVANTA_LIBSECRET_FUNCTIONS(X) \
  X(collection_for_alias)               \
  X(collection_for_alias_finish)        \
  X(collection_get_locked)              \
  X(item_get_secret)                    \
  X(service_clear)                      \
  X(service_clear_finish)               \
  X(service_get_type)                   \
  X(service_open)                       \
  X(service_open_finish)                \
  X(service_search)                     \
  X(service_search_finish)              \
  X(service_store)                      \
  X(service_store_finish)               \
  X(value_get)                          \
  X(value_new)                          \
  X(value_unref)

// Filled in by load_libsecret(), which every entry point below calls (or
// has seen succeed) before anything else uses them.
struct GlibFunctions {
#define MORVANTA_DECLARE(name) decltype(&::g_##name) name = nullptr;
  MORVANTA_GLIB_FUNCTIONS(MORVANTA_DECLARE)
#undef MORVANTA_DECLARE
} glib;

struct LibsecretFunctions {
#define MORVANTA_DECLARE(name) decltype(&::secret_##name) name = nullptr;
  MORVANTA_LIBSECRET_FUNCTIONS(MORVANTA_DECLARE)
#undef MORVANTA_DECLARE
} libsecret;

// Loads libsecret-1.so.0 (which brings GLib, GObject and GIO) and fills the
// tables, once per process. Throws Error when it can't; a later call tries
// again.
void load_libsecret() {
  static const bool loaded = [] {
    // Its dependencies are found through its handle; it is never closed.
    SharedLibrary library("libsecret-1.so.0");
#define MORVANTA_BIND(name) library.bind(glib.name, "g_" #name);
    MORVANTA_GLIB_FUNCTIONS(MORVANTA_BIND)
#undef MORVANTA_BIND
#define MORVANTA_BIND(name) library.bind(libsecret.name, "secret_" #name);
    MORVANTA_LIBSECRET_FUNCTIONS(MORVANTA_BIND)
#undef MORVANTA_BIND
    return true;
  }();
  (void)loaded;
}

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

constexpr const char* kPromptRefused = "the keyring wants to ask the user, which morvanta never does";

GVariant* quiet_prompt_sync(SecretService*, SecretPrompt*, GCancellable*, const GVariantType*,
                            GError** error) {
  glib.set_error_literal(error, glib.io_error_quark(), G_IO_ERROR_PERMISSION_DENIED, kPromptRefused);
  return nullptr;
}

void quiet_prompt_async(SecretService* self, SecretPrompt*, const GVariantType*, GCancellable*,
                        GAsyncReadyCallback callback, gpointer user_data) {
  glib.task_report_error(
      self, callback, user_data, reinterpret_cast<gpointer>(&quiet_prompt_async),
      glib.error_new_literal(glib.io_error_quark(), G_IO_ERROR_PERMISSION_DENIED, kPromptRefused));
}

GVariant* quiet_prompt_finish(SecretService*, GAsyncResult* result, GError** error) {
  // The result is the GTask that quiet_prompt_async reported.
  return static_cast<GVariant*>(glib.task_propagate_pointer(reinterpret_cast<GTask*>(result), error));
}

void quiet_service_class_init(gpointer klass, gpointer) {
  auto* service = static_cast<SecretServiceClass*>(klass);
  service->prompt_sync = quiet_prompt_sync;
  service->prompt_async = quiet_prompt_async;
  service->prompt_finish = quiet_prompt_finish;
}

// The QuietService type, a subclass of SecretService registered on first use.
GType quiet_service_get_type() {
  static const GType type = glib.type_register_static_simple(
      libsecret.service_get_type(), glib.intern_static_string("QuietService"), sizeof(QuietServiceClass),
      quiet_service_class_init, sizeof(QuietService), nullptr, GTypeFlags(0));
  return type;
}

// Owning pointers for GLib values.
struct GObjectUnref {
  void operator()(gpointer object) const noexcept { glib.object_unref(object); }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct ItemListFree {
  void operator()(GList* list) const noexcept { glib.list_free_full(list, glib.object_unref); }
};

struct SecretValueUnref {
  void operator()(SecretValue* value) const noexcept { libsecret.value_unref(value); }
};

struct ErrorFree {
  void operator()(GError* error) const noexcept { glib.error_free(error); }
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
  Mutex mutex;
  GMainContext* context = glib.main_context_new();
  SecretService* service = nullptr;  // set once the store is found usable
};

Keyring& keyring() {
  static Keyring* instance = new Keyring;  // lives as long as the process
  return *instance;
}

// Holds the keyring for one call and makes its context the calling thread's
// default, so that libsecret's callbacks arrive there.
class SCOPED_CAPABILITY KeyringScope {
 public:
  KeyringScope() ACQUIRE(keyring().mutex) : lock_(keyring().mutex) {
    glib.main_context_push_thread_default(keyring().context);
  }
  ~KeyringScope() RELEASE() { glib.main_context_pop_thread_default(keyring().context); }
  KeyringScope(const KeyringScope&) = delete;
  KeyringScope& operator=(const KeyringScope&) = delete;

 private:
  MutexLock lock_;
};

// What an asynchronous call and its waiter share. A call left behind after
// its bound may still complete during a later call, so this lives until both
// sides are done with it. The call's own arguments are set before it
// starts; the rest is only touched under the keyring's lock.
struct Pending {
  int refs GUARDED_BY(keyring().mutex) = 1;
  GAsyncResult* result GUARDED_BY(keyring().mutex) = nullptr;
  GHashTable* attributes = nullptr;  // kept alive for as long as the call
  SecretValue* value = nullptr;

  void release() REQUIRES(keyring().mutex) {
    if (--refs > 0) return;
    if (result != nullptr) glib.object_unref(result);
    if (attributes != nullptr) glib.hash_table_unref(attributes);
    if (value != nullptr) libsecret.value_unref(value);
    delete this;
  }
};

// Called while a call waits, so under the keyring's lock (by the waiting call's
// context iteration), but not always for that call's own Pending.
void on_ready(GObject*, GAsyncResult* result, gpointer data) REQUIRES(keyring().mutex) {
  auto* pending = static_cast<Pending*>(data);
  pending->result = static_cast<GAsyncResult*>(glib.object_ref(result));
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
  Call() REQUIRES(keyring().mutex) : pending_(new Pending), cancellable_(glib.cancellable_new()) {}
  ~Call() REQUIRES(keyring().mutex) { pending_->release(); }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  Pending& pending() { return *pending_; }
  GCancellable* cancellable() const { return cancellable_.get(); }
  static constexpr GAsyncReadyCallback callback = on_ready;
  gpointer callback_data() REQUIRES(keyring().mutex) {
    ++pending_->refs;
    return pending_;
  }

  // Runs the context until the result arrives. At `deadline` the call is
  // cancelled; if it has still not finished a moment later it is left behind
  // and the time-out thrown.
  GAsyncResult* wait(Clock::time_point deadline) REQUIRES(keyring().mutex) {
    GMainContext* context = keyring().context;
    bool abandoned = false;
    GSource* cancel = glib.timeout_source_new(millis_until(deadline));
    glib.source_set_callback(
        cancel,
        [](gpointer cancellable) -> gboolean {
          glib.cancellable_cancel(static_cast<GCancellable*>(cancellable));
          return G_SOURCE_REMOVE;
        },
        cancellable_.get(), nullptr);
    glib.source_attach(cancel, context);
    GSource* give_up = glib.timeout_source_new(millis_until(deadline + kWindDown));
    glib.source_set_callback(
        give_up,
        [](gpointer flag) -> gboolean {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &abandoned, nullptr);
    glib.source_attach(give_up, context);
    while (pending_->result == nullptr && !abandoned) glib.main_context_iteration(context, TRUE);
    glib.source_destroy(cancel);
    glib.source_unref(cancel);
    glib.source_destroy(give_up);
    glib.source_unref(give_up);
    if (pending_->result == nullptr) throw timed_out();
    return pending_->result;
  }

  // Throws when the finished call failed: the service's message, or the
  // time-out when the failure is the bound's own cancellation.
  void check(GError* error) const {
    if (error == nullptr) return;
    std::unique_ptr<GError, ErrorFree> owned(error);
    if (glib.cancellable_is_cancelled(cancellable_.get()) &&
        glib.error_matches(error, glib.io_error_quark(), G_IO_ERROR_CANCELLED)) {
      throw timed_out();
    }
    throw Error(error->message);
  }

 private:
  Pending* pending_;
  GPtr<GCancellable> cancellable_;
};

GHashTable* attributes(std::string_view target, std::string_view user = {}) {
  GHashTable* table = glib.hash_table_new_full(glib.str_hash, glib.str_equal, glib.free, glib.free);
  glib.hash_table_insert(table, glib.strdup("target"), glib.strndup(target.data(), target.size()));
  if (!user.empty()) {
    glib.hash_table_insert(table, glib.strdup("user"), glib.strndup(user.data(), user.size()));
  }
  return table;
}

// Opens the Secret Service and checks that it can be used without asking the
// user anything. Null when it can't.
SecretService* open_service(milliseconds bound) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || address[0] == '\0') return nullptr;
  // Without libsecret there is no store to use, just as without a bus.
  try {
    load_libsecret();
  } catch (const Error&) {
    return nullptr;
  }
  const Clock::time_point deadline = Clock::now() + bound;
  KeyringScope scope;
  try {
    // Reach the bus on a connection of our own first: libsecret's shared
    // connection is made once per process, and this one answers for the
    // address as it is now.
    {
      Call call;
      glib.dbus_connection_new_for_address(
          address,
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, call.cancellable(), Call::callback, call.callback_data());
      GError* error = nullptr;
      GPtr<GDBusConnection> bus(glib.dbus_connection_new_for_address_finish(call.wait(deadline), &error));
      call.check(error);
      glib.dbus_connection_close(bus.get(), nullptr, nullptr, nullptr);
    }
    GPtr<SecretService> service;
    {
      Call call;
      libsecret.service_open(quiet_service_get_type(), nullptr, SECRET_SERVICE_OPEN_SESSION,
                             call.cancellable(), Call::callback, call.callback_data());
      GError* error = nullptr;
      service.reset(libsecret.service_open_finish(call.wait(deadline), &error));
      call.check(error);
    }
    {
      Call call;
      libsecret.collection_for_alias(service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                     call.cancellable(), Call::callback, call.callback_data());
      GError* error = nullptr;
      GPtr<SecretCollection> collection(libsecret.collection_for_alias_finish(call.wait(deadline), &error));
      call.check(error);
      // Without an unlocked default collection every write would need the
      // user to create or unlock one.
      if (collection == nullptr || libsecret.collection_get_locked(collection.get())) return nullptr;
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

// One operation on the entry for `target`, within the operation bound: the
// body starts the call on the service, waits for it until the deadline and
// makes the answer. A failure gains "could not {verb} the keyring entry ...".
template <class Body>
auto keyring_operation(std::string_view verb, std::string_view target, Body body) {
  SecretService* service = usable_service();
  const Clock::time_point deadline = Clock::now() + kOperationBound;
  KeyringScope scope;
  try {
    Call call;
    return body(service, call, deadline);
  } catch (Error& error) {
    throw std::move(error.context(fmt::format("could not {} the keyring entry {}", verb, target)));
  }
}

}  // namespace

bool secret_store_usable() {
  static const bool usable = [] {
    // The keyring is only made once libsecret is known to be loaded.
    SecretService* service = open_service(kUsableBound);
    if (service == nullptr) return false;
    keyring().service = service;
    return true;
  }();
  return usable;
}

bool secret_store_probe(milliseconds bound) {
  GPtr<SecretService> service(open_service(bound));
  return service != nullptr;
}

std::optional<std::string> secret_store_read(std::string_view target) {
  return keyring_operation("read", target, [&](SecretService* service, Call& call, Clock::time_point deadline) REQUIRES(keyring().mutex) {
    call.pending().attributes = attributes(target);
    // No SECRET_SEARCH_UNLOCK: an entry in a locked collection stays locked.
    libsecret.service_search(service, schema(), call.pending().attributes,
                             SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                             call.cancellable(), Call::callback, call.callback_data());
    GError* error = nullptr;
    std::unique_ptr<GList, ItemListFree> items(
        libsecret.service_search_finish(service, call.wait(deadline), &error));
    call.check(error);
    if (items == nullptr) return std::optional<std::string>();
    for (GList* item = items.get(); item != nullptr; item = item->next) {
      std::unique_ptr<SecretValue, SecretValueUnref> value(
          libsecret.item_get_secret(static_cast<SecretItem*>(item->data)));
      if (value == nullptr) continue;
      gsize length = 0;
      const gchar* bytes = libsecret.value_get(value.get(), &length);
      if (!glib.utf8_validate_len(bytes, length, nullptr)) throw Error("the secret is not UTF-8 text");
      return std::optional<std::string>(std::in_place, bytes, length);
    }
    throw Error("the entry is in a locked keyring");
  });
}

void secret_store_write(std::string_view target, std::string_view user, std::string_view secret) {
  keyring_operation("write", target, [&](SecretService* service, Call& call, Clock::time_point deadline) REQUIRES(keyring().mutex) {
    call.pending().attributes = attributes(target, user);
    call.pending().value =
        libsecret.value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    std::string label(target);
    libsecret.service_store(service, schema(), call.pending().attributes, SECRET_COLLECTION_DEFAULT,
                            label.c_str(), call.pending().value, call.cancellable(), Call::callback,
                            call.callback_data());
    GError* error = nullptr;
    libsecret.service_store_finish(service, call.wait(deadline), &error);
    call.check(error);
  });
}

bool secret_store_delete(std::string_view target) {
  return keyring_operation("delete", target, [&](SecretService* service, Call& call, Clock::time_point deadline) REQUIRES(keyring().mutex) {
    call.pending().attributes = attributes(target);
    libsecret.service_clear(service, schema(), call.pending().attributes, call.cancellable(), Call::callback,
                            call.callback_data());
    GError* error = nullptr;
    gboolean removed = libsecret.service_clear_finish(service, call.wait(deadline), &error);
    call.check(error);
    return removed != FALSE;
  });
}

}  // namespace morvanta
