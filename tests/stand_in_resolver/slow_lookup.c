/* A stand-in resolver for the end-to-end tests. Preloaded (LD_PRELOAD), it
 * makes getaddrinfo hang for one name, as a resolver does whose name servers
 * do not answer: MORVANTA_TEST_SLOW_NAME names it (letter case ignored),
 * MORVANTA_TEST_SLOW_SECONDS says for how long (30 when unset), and the
 * lookup then fails with EAI_AGAIN. Every other name goes to the C library.
 *
 * Built without the sanitizers: a sanitized program preloads its sanitizer
 * runtime before this library (see tests/e2e/test_name_lookups.py). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <netdb.h>
#include <stdlib.h>
#include <strings.h>
#include <time.h>

typedef int (*getaddrinfo_function)(const char*, const char*, const struct addrinfo*,
                                    struct addrinfo**);

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                struct addrinfo** result) {
  const char* slow = getenv("MORVANTA_TEST_SLOW_NAME");
  if (node != NULL && slow != NULL && *slow != '\0' && strcasecmp(node, slow) == 0) {
    const char* seconds = getenv("MORVANTA_TEST_SLOW_SECONDS");
    struct timespec left = {seconds != NULL ? atoi(seconds) : 30, 0};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    return EAI_AGAIN;
  }
  getaddrinfo_function real = (getaddrinfo_function)dlsym(RTLD_NEXT, "getaddrinfo");
  return real(node, service, hints, result);
}
