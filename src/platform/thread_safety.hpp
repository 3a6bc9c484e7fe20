// What a mutex guards, said so that clang's thread-safety analysis
// (-Wthread-safety, `scripts/build tsa`) checks it: state that threads share
// is GUARDED_BY its mutex, a function that expects the lock held REQUIRES
// it, and the lock is taken with MutexLock, whose scope the analysis follows.
//
//   struct Shared {
//     Mutex mutex;
//     std::vector<int> items GUARDED_BY(mutex);
//   };
//   void add(Shared& shared, int item) {
//     MutexLock lock(shared.mutex);
//     shared.items.push_back(item);  // without the lock: a warning
//   }
//
// std::mutex carries no annotations, so the analysis sees only `Mutex`.
// Other compilers see the plain mutex and no attributes.
#pragma once

#include <mutex>

#if defined(__clang__)
#define MORVANTA_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define MORVANTA_THREAD_ATTRIBUTE(x)
#endif

// A type that is a lock (the analysis's "capability").
#define CAPABILITY(name) MORVANTA_THREAD_ATTRIBUTE(capability(name))
// A type whose objects hold a lock for their lifetime.
#define SCOPED_CAPABILITY MORVANTA_THREAD_ATTRIBUTE(scoped_lockable)
// A member read or written only with the lock held.
#define GUARDED_BY(lock) MORVANTA_THREAD_ATTRIBUTE(guarded_by(lock))
// A pointer whose target is read or written only with the lock held.
#define PT_GUARDED_BY(lock) MORVANTA_THREAD_ATTRIBUTE(pt_guarded_by(lock))
// A function called only with the lock held.
#define REQUIRES(...) MORVANTA_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
// A function called only without the lock (it takes it itself).
#define EXCLUDES(...) MORVANTA_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
// A function that takes the lock, or (with no argument, on a member of a
// lock or scoped lock) the object's own.
#define ACQUIRE(...) MORVANTA_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) MORVANTA_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
// A function that lets the lock go.
#define RELEASE(...) MORVANTA_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
// A function that returns a reference to the lock.
#define RETURN_CAPABILITY(lock) MORVANTA_THREAD_ATTRIBUTE(lock_returned(lock))
// A function the analysis skips; say why beside it.
#define NO_THREAD_SAFETY_ANALYSIS MORVANTA_THREAD_ATTRIBUTE(no_thread_safety_analysis)

namespace morvanta {

// std::mutex, annotated.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  std::mutex mutex_;
};

// Holds a Mutex from its construction to its end. It may let the mutex go
// earlier and take it again (unlock, lock), and it is what a
// std::condition_variable_any waits with.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() RELEASE() {
    if (held_) mutex_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void lock() ACQUIRE() {
    mutex_.lock();
    held_ = true;
  }
  void unlock() RELEASE() {
    held_ = false;
    mutex_.unlock();
  }

 private:
  Mutex& mutex_;
  bool held_ = true;
};

}  // namespace morvanta
