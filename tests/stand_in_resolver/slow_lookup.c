/* A stand-in resolver for the end-to-end tests. Preloaded (LD_PRELOAD), it
 * makes getaddrinfo hang for one name, as a resolver does whose name servers
 * do not answer: MORVANTA_TEST_SLOW_NAME names it (letter case ignored),
 * MORVANTA_TEST_SLOW_SECONDS says for how long (30 when unset), and the
 * lookup then fails with EAI_AGAIN. Another name, which
 * MORVANTA_TEST_TWO_FAMILIES_NAME names, has two addresses, ::1 first and
 * 127.0.0.1 second, as a name in /etc/hosts with both. Every other name goes
 * to the C library.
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
  const char* two = getenv("MORVANTA_TEST_TWO_FAMILIES_NAME");
  if (node != NULL && two != NULL && *two != '\0' && strcasecmp(node, two) == 0) {
    /* Each address looked up as a literal, whatever the machine's own
     * addresses (no AI_ADDRCONFIG), and the two lists chained: the C
     * library frees them entry by entry. */
    struct addrinfo literal = {0};
    if (hints != NULL) literal = *hints;
    literal.ai_flags = (literal.ai_flags & ~AI_ADDRCONFIG) | AI_NUMERICHOST;
    literal.ai_family = AF_UNSPEC;
    struct addrinfo* v6 = NULL;
    struct addrinfo* v4 = NULL;
    int code = real("::1", service, &literal, &v6);
    if (code != 0) return code;
    code = real("127.0.0.1", service, &literal, &v4);
    if (code != 0) {
      freeaddrinfo(v6);
      return code;
    }
    struct addrinfo* last = v6;
    while (last->ai_next != NULL) last = last->ai_next;
    last->ai_next = v4;
    *result = v6;
    return 0;
  }
  return real(node, service, hints, result);
}
