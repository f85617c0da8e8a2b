// A mutex and its scoped lock that clang's thread-safety analysis
// (-Wthread-safety) understands, with the annotations to state which lock
// guards which data. Other compilers see plain std::mutex behaviour.
#pragma once

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define KAVRA_TSA(x) __attribute__((x))
#else
#define KAVRA_TSA(x)
#endif

#define CAPABILITY(x) KAVRA_TSA(capability(x))
#define SCOPED_CAPABILITY KAVRA_TSA(scoped_lockable)
#define GUARDED_BY(x) KAVRA_TSA(guarded_by(x))
#define PT_GUARDED_BY(x) KAVRA_TSA(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) KAVRA_TSA(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) KAVRA_TSA(acquired_after(__VA_ARGS__))
#define REQUIRES(...) KAVRA_TSA(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) KAVRA_TSA(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) KAVRA_TSA(acquire_capability(__VA_ARGS__))
#define RELEASE(...) KAVRA_TSA(release_capability(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS KAVRA_TSA(no_thread_safety_analysis)

namespace kavra {

class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }
  // For a condition variable's wait, which releases and takes it again.
  std::mutex& native() { return mu_; }

 private:
  std::mutex mu_;
};

// Holds `mu` for the scope.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~MutexLock() RELEASE() { mu_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mu_;
};

}  // namespace kavra
