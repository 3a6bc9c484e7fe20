/* A stand-in for a process whose memory runs out, for the end-to-end tests.
 * Preloaded (LD_PRELOAD), it lets every allocation through to the C library
 * until the file that MORVANTA_TEST_NO_MEMORY_FILE names exists; from then
 * on it lets MORVANTA_TEST_NO_MEMORY_AFTER more through (none when unset),
 * and fails every one after them (NULL, errno ENOMEM), for good. So a test
 * chooses the moment: it makes the file once the program is where it wants
 * it, then gives it something to do.
 *
 * With MORVANTA_TEST_NO_MEMORY_IN set (names, or parts of names, of shared
 * libraries, separated by commas: "libncursesw.so,libtinfo.so"), only the
 * allocations that the code of those libraries asks for itself count and
 * fail; every other goes through. The libraries are looked for when the file
 * is first seen: those loaded by then.
 *
 * The sanitizers bring an allocator of their own, which comes first: under
 * them this one is never called (see tests/e2e/test_live_view_no_memory.py). */
#define _GNU_SOURCE
#include <errno.h>
#include <link.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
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

/* The code of the libraries whose allocations alone count, when some are
 * named: set once, by whoever first sees the file, before `ranges_ready`. */
static const char* only_in;
static struct {
  uintptr_t start, end;
} ranges[32];
static int range_count = 0;
static atomic_int ranges_ready = 0; /* 0: not yet; 1: being made; 2: made */

/* Whether the object's file name holds one of the names in `only_in`. */
static int named(const char* path) {
  const char* name = only_in;
  while (*name != '\0') {
    const char* comma = strchr(name, ',');
    const size_t length = comma != NULL ? (size_t)(comma - name) : strlen(name);
    if (length > 0 && memmem(path, strlen(path), name, length) != NULL) return 1;
    if (comma == NULL) break;
    name = comma + 1;
  }
  return 0;
}

static int note_ranges(struct dl_phdr_info* info, size_t size, void* data) {
  (void)size;
  (void)data;
  if (info->dlpi_name == NULL || !named(info->dlpi_name)) return 0;
  for (int i = 0; i < info->dlpi_phnum && range_count < 32; ++i) {
    const ElfW(Phdr)* segment = &info->dlpi_phdr[i];
    if (segment->p_type != PT_LOAD || (segment->p_flags & PF_X) == 0) continue;
    ranges[range_count].start = info->dlpi_addr + segment->p_vaddr;
    ranges[range_count].end = ranges[range_count].start + segment->p_memsz;
    ++range_count;
  }
  return 0;
}

/* Whether an allocation asked for from `caller` counts. */
static int counts(const void* caller) {
  if (only_in == NULL) return 1;
  int expected = 0;
  if (atomic_compare_exchange_strong(&ranges_ready, &expected, 1)) {
    /* dl_iterate_phdr allocates nothing. */
    dl_iterate_phdr(note_ranges, NULL);
    atomic_store(&ranges_ready, 2);
  }
  while (atomic_load(&ranges_ready) != 2) {
  }
  const uintptr_t at = (uintptr_t)caller;
  for (int i = 0; i < range_count; ++i) {
    if (at >= ranges[i].start && at < ranges[i].end) return 1;
  }
  return 0;
}

static int out_of_memory(const void* caller) {
  int state = atomic_load_explicit(&watching, memory_order_acquire);
  if (state == 0) {
    /* getenv allocates nothing. */
    trigger = getenv("MORVANTA_TEST_NO_MEMORY_FILE");
    const char* in = getenv("MORVANTA_TEST_NO_MEMORY_IN");
    only_in = in != NULL && *in != '\0' ? in : NULL;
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
  if (!counts(caller)) return 0;
  if (atomic_load_explicit(&failing, memory_order_relaxed)) return 1;
  if (atomic_fetch_sub(&left, 1) > 0) return 0;
  atomic_store(&failing, 1);
  return 1;
}

static void* none(void) {
  errno = ENOMEM;
  return NULL;
}

/* Each allocation is judged by the code that asked for it: the caller of the
 * function it called here. */
#define CALLER __builtin_return_address(0)

static void* reallocate(void* p, size_t size, const void* caller) {
  /* realloc(p, 0) frees p: no allocation. */
  if (p == NULL || size != 0) {
    if (out_of_memory(caller)) return none();
  }
  return __libc_realloc(p, size);
}

static void* aligned(size_t alignment, size_t size, const void* caller) {
  return out_of_memory(caller) ? none() : __libc_memalign(alignment, size);
}

void* malloc(size_t size) { return out_of_memory(CALLER) ? none() : __libc_malloc(size); }

void* calloc(size_t count, size_t size) {
  return out_of_memory(CALLER) ? none() : __libc_calloc(count, size);
}

void* realloc(void* p, size_t size) { return reallocate(p, size, CALLER); }

void* reallocarray(void* p, size_t count, size_t size) {
  if (size != 0 && count > SIZE_MAX / size) return none();
  return reallocate(p, count * size, CALLER);
}

void* memalign(size_t alignment, size_t size) { return aligned(alignment, size, CALLER); }

void* aligned_alloc(size_t alignment, size_t size) { return aligned(alignment, size, CALLER); }

int posix_memalign(void** out, size_t alignment, size_t size) {
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* p = aligned(alignment, size, CALLER);
  if (p == NULL) return ENOMEM;
  *out = p;
  return 0;
}

void* valloc(size_t size) { return aligned((size_t)sysconf(_SC_PAGESIZE), size, CALLER); }

void* pvalloc(size_t size) {
  const size_t page = (size_t)sysconf(_SC_PAGESIZE);
  return aligned(page, (size + page - 1) & ~(page - 1), CALLER);
}
