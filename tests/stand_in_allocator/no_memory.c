/* A stand-in for a process whose memory runs out, for the end-to-end tests.
 * Preloaded (LD_PRELOAD), it lets every allocation through to the C library
 * until the file that MORVANTA_TEST_NO_MEMORY_FILE names exists; from then
 * on it lets MORVANTA_TEST_NO_MEMORY_AFTER more through (none when unset),
 * and fails every one after them (NULL, errno ENOMEM), for good. So a test
 * chooses the moment: it makes the file once the program is where it wants
 * it, then gives it something to do.
 *
 * The sanitizers bring an allocator of their own, which comes first: under
 * them this one is never called (see tests/e2e/test_live_view_no_memory.py). */
#define _GNU_SOURCE
#include <errno.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* p, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);

/* 0: not looked at yet; 1: watching for the file; 2: no file to watch. */
static atomic_int watching = 0;
static const char* trigger;
static atomic_bool triggered = 0;
static atomic_long left = 0;
static atomic_bool failing = 0;

static int out_of_memory(void) {
  if (atomic_load_explicit(&failing, memory_order_relaxed)) return 1;
  int state = atomic_load_explicit(&watching, memory_order_acquire);
  if (state == 0) {
    /* getenv allocates nothing. */
    trigger = getenv("MORVANTA_TEST_NO_MEMORY_FILE");
    state = trigger != NULL && *trigger != '\0' ? 1 : 2;
    atomic_store_explicit(&watching, state, memory_order_release);
  }
  if (state != 1) return 0;
  if (!atomic_load(&triggered)) {
    const int saved = errno;
    const int there = access(trigger, F_OK) == 0;
    errno = saved;
    if (!there) return 0;
    if (!atomic_exchange(&triggered, 1)) {
      const char* after = getenv("MORVANTA_TEST_NO_MEMORY_AFTER");
      atomic_store(&left, after != NULL ? atol(after) : 0);
    }
  }
  if (atomic_fetch_sub(&left, 1) > 0) return 0;
  atomic_store(&failing, 1);
  return 1;
}

static void* none(void) {
  errno = ENOMEM;
  return NULL;
}

void* malloc(size_t size) { return out_of_memory() ? none() : __libc_malloc(size); }

void* calloc(size_t count, size_t size) {
  return out_of_memory() ? none() : __libc_calloc(count, size);
}

void* realloc(void* p, size_t size) {
  /* realloc(p, 0) frees p: no allocation. */
  if (p == NULL || size != 0) {
    if (out_of_memory()) return none();
  }
  return __libc_realloc(p, size);
}

void* reallocarray(void* p, size_t count, size_t size) {
  if (size != 0 && count > SIZE_MAX / size) return none();
  return realloc(p, count * size);
}

void* memalign(size_t alignment, size_t size) {
  return out_of_memory() ? none() : __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) {
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* p = memalign(alignment, size);
  if (p == NULL) return ENOMEM;
  *out = p;
  return 0;
}

void* valloc(size_t size) { return memalign((size_t)sysconf(_SC_PAGESIZE), size); }

void* pvalloc(size_t size) {
  const size_t page = (size_t)sysconf(_SC_PAGESIZE);
  return memalign(page, (size + page - 1) & ~(page - 1));
}
