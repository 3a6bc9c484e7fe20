// OpenSSL (libssl, with libcrypto beneath it), loaded on first use instead
// of at the program's start: only a WebSocket over TLS (wss://) needs it, and
// its two libraries are the largest the program would otherwise map and
// relocate before main.
//
// Include this header before any of OpenSSL's or Asio's TLS headers. It
// includes OpenSSL's headers, then turns each OpenSSL function that the
// program and Asio's TLS code call into a call through OpenSslLibrary: the
// name `SSL_read` becomes a constant pointer to a function of the same type
// that loads the library on its first call. <openssl/...> still gives the
// types, constants and macros. An OpenSSL function missing from the list
// below shows as an undefined symbol when the program links, since the
// program does not link OpenSSL itself.
#pragma once

#include <boost/asio/ssl/detail/openssl_types.hpp>
#include <openssl/opensslv.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "platform/shared_library.hpp"

// The OpenSSL functions that the WebSocket client and Asio's TLS stream call
// (an unoptimised build also keeps the calls of Asio's TLS context for the
// methods the client never picks).
#define MORVANTA_OPENSSL_FUNCTIONS(X)       \
  X(BIO_ctrl)                               \
  X(BIO_ctrl_pending)                       \
  X(BIO_free)                               \
  X(BIO_new_bio_pair)                       \
  X(BIO_read)                               \
  X(BIO_write)                              \
  X(ERR_clear_error)                        \
  X(ERR_get_error)                          \
  X(ERR_lib_error_string)                   \
  X(ERR_reason_error_string)                \
  X(SSL_CTX_ctrl)                           \
  X(SSL_CTX_free)                           \
  X(SSL_CTX_get_default_passwd_cb_userdata) \
  X(SSL_CTX_get_ex_data)                    \
  X(SSL_CTX_get_verify_callback)            \
  X(SSL_CTX_new)                            \
  X(SSL_CTX_set_default_passwd_cb_userdata) \
  X(SSL_CTX_set_default_verify_paths)       \
  X(SSL_CTX_set_ex_data)                    \
  X(SSL_CTX_set_options)                    \
  X(SSL_CTX_set_verify)                     \
  X(SSL_accept)                             \
  X(SSL_connect)                            \
  X(SSL_ctrl)                               \
  X(SSL_free)                               \
  X(SSL_get0_param)                         \
  X(SSL_get_error)                          \
  X(SSL_get_ex_data)                        \
  X(SSL_get_shutdown)                       \
  X(SSL_new)                                \
  X(SSL_read)                               \
  X(SSL_set_bio)                            \
  X(SSL_set_ex_data)                        \
  X(SSL_shutdown)                           \
  X(SSL_write)                              \
  X(TLS_client_method)                      \
  X(TLS_method)                             \
  X(TLS_server_method)                      \
  X(X509_VERIFY_PARAM_set1_host)            \
  X(X509_VERIFY_PARAM_set1_ip_asc)          \
  X(X509_VERIFY_PARAM_set_hostflags)

#define MORVANTA_OPENSSL_QUOTE(text) MORVANTA_OPENSSL_QUOTE_TEXT(text)
#define MORVANTA_OPENSSL_QUOTE_TEXT(text) #text

namespace morvanta {

class OpenSslLibrary {
 public:
#define MORVANTA_OPENSSL_DECLARE(name) decltype(&::name) name = nullptr;
  MORVANTA_OPENSSL_FUNCTIONS(MORVANTA_OPENSSL_DECLARE)
#undef MORVANTA_OPENSSL_DECLARE

  // Loads libssl of the major version the program was built with and binds
  // every function. Throws Error when that fails. (Defined here, before the
  // names are redirected below.)
  OpenSslLibrary() : library_("libssl.so." MORVANTA_OPENSSL_QUOTE(OPENSSL_SHLIB_VERSION)) {
#define MORVANTA_OPENSSL_BIND(name) library_.bind(name, #name);
    MORVANTA_OPENSSL_FUNCTIONS(MORVANTA_OPENSSL_BIND)
#undef MORVANTA_OPENSSL_BIND
  }

 private:
  SharedLibrary library_;
};

// The process's one OpenSslLibrary, loaded by the first call from any thread.
// Throws Error when OpenSSL cannot be loaded (a later call tries again).
const OpenSslLibrary& openssl_library();

namespace openssl_detail {

// A function of the same type as the table's member `Function` that calls
// through the table.
template <auto Function>
struct Call;

template <class R, class... Args, R (*OpenSslLibrary::*Function)(Args...)>
struct Call<Function> {
  static R call(Args... args) { return (openssl_library().*Function)(args...); }
};

}  // namespace openssl_detail
}  // namespace morvanta

#define MORVANTA_OPENSSL_CALL(name)                                         \
  inline constexpr auto morvanta_openssl_##name =                           \
      &::morvanta::openssl_detail::Call<&::morvanta::OpenSslLibrary::name>::call;
MORVANTA_OPENSSL_FUNCTIONS(MORVANTA_OPENSSL_CALL)
#undef MORVANTA_OPENSSL_CALL

#define BIO_ctrl morvanta_openssl_BIO_ctrl
#define BIO_ctrl_pending morvanta_openssl_BIO_ctrl_pending
#define BIO_free morvanta_openssl_BIO_free
#define BIO_new_bio_pair morvanta_openssl_BIO_new_bio_pair
#define BIO_read morvanta_openssl_BIO_read
#define BIO_write morvanta_openssl_BIO_write
#define ERR_clear_error morvanta_openssl_ERR_clear_error
#define ERR_get_error morvanta_openssl_ERR_get_error
#define ERR_lib_error_string morvanta_openssl_ERR_lib_error_string
#define ERR_reason_error_string morvanta_openssl_ERR_reason_error_string
#define SSL_CTX_ctrl morvanta_openssl_SSL_CTX_ctrl
#define SSL_CTX_free morvanta_openssl_SSL_CTX_free
#define SSL_CTX_get_default_passwd_cb_userdata morvanta_openssl_SSL_CTX_get_default_passwd_cb_userdata
#define SSL_CTX_get_ex_data morvanta_openssl_SSL_CTX_get_ex_data
#define SSL_CTX_get_verify_callback morvanta_openssl_SSL_CTX_get_verify_callback
#define SSL_CTX_new morvanta_openssl_SSL_CTX_new
#define SSL_CTX_set_default_passwd_cb_userdata morvanta_openssl_SSL_CTX_set_default_passwd_cb_userdata
#define SSL_CTX_set_default_verify_paths morvanta_openssl_SSL_CTX_set_default_verify_paths
#define SSL_CTX_set_ex_data morvanta_openssl_SSL_CTX_set_ex_data
#define SSL_CTX_set_options morvanta_openssl_SSL_CTX_set_options
#define SSL_CTX_set_verify morvanta_openssl_SSL_CTX_set_verify
#define SSL_accept morvanta_openssl_SSL_accept
#define SSL_connect morvanta_openssl_SSL_connect
#define SSL_ctrl morvanta_openssl_SSL_ctrl
#define SSL_free morvanta_openssl_SSL_free
#define SSL_get0_param morvanta_openssl_SSL_get0_param
#define SSL_get_error morvanta_openssl_SSL_get_error
#define SSL_get_ex_data morvanta_openssl_SSL_get_ex_data
#define SSL_get_shutdown morvanta_openssl_SSL_get_shutdown
#define SSL_new morvanta_openssl_SSL_new
#define SSL_read morvanta_openssl_SSL_read
#define SSL_set_bio morvanta_openssl_SSL_set_bio
#define SSL_set_ex_data morvanta_openssl_SSL_set_ex_data
#define SSL_shutdown morvanta_openssl_SSL_shutdown
#define SSL_write morvanta_openssl_SSL_write
#define TLS_client_method morvanta_openssl_TLS_client_method
#define TLS_method morvanta_openssl_TLS_method
#define TLS_server_method morvanta_openssl_TLS_server_method
#define X509_VERIFY_PARAM_set1_host morvanta_openssl_X509_VERIFY_PARAM_set1_host
#define X509_VERIFY_PARAM_set1_ip_asc morvanta_openssl_X509_VERIFY_PARAM_set1_ip_asc
#define X509_VERIFY_PARAM_set_hostflags morvanta_openssl_X509_VERIFY_PARAM_set_hostflags
