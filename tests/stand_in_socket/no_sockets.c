/* A stand-in for a process out of descriptors, for the end-to-end tests.
 * Preloaded (LD_PRELOAD), it makes socket() fail with EMFILE ("Too many open
 * files") while the file that MORVANTA_TEST_NO_SOCKETS_FILE names exists, so
 * that a test can turn it on once the program has started; otherwise every
 * call goes to the C library.
 *
 * Built without the sanitizers: a sanitized program preloads its sanitizer
 * runtime before this library (see tests/e2e/test_listen_no_sockets.py). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

typedef int (*socket_function)(int, int, int);

int socket(int domain, int type, int protocol) {
  const char* trigger = getenv("MORVANTA_TEST_NO_SOCKETS_FILE");
  if (trigger != NULL && *trigger != '\0') {
    const int saved = errno;
    if (access(trigger, F_OK) == 0) {
      errno = EMFILE;
      return -1;
    }
    errno = saved;
  }
  socket_function real = (socket_function)dlsym(RTLD_NEXT, "socket");
  return real(domain, type, protocol);
}
