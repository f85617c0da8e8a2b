// A few threads of the window's own for work that must not hold up its UI
// thread: the page's calls and the start-up step. Threads start as work
// comes, up to a cap, stay for the next work, and are joined when the pool
// is closed; nothing is left running behind it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "base/mutex.h"

namespace kavra {

class Workers {
 public:
  // At most `maxThreads` (at least 1) run at once; more work waits its turn.
  explicit Workers(size_t maxThreads);
  // Closes the pool.
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Hands `task` to a thread of the pool. False, and the task dropped
  // unrun, once the pool is closed.
  bool run(std::function<void()> task) EXCLUDES(mu_);
  // Takes no more work, lets the work handed in finish and joins every
  // thread. Called from a thread of the pool it would wait for itself:
  // REQUIRES: not called from a task.
  void close() EXCLUDES(mu_);

  // The threads started so far (tests).
  size_t threads() EXCLUDES(mu_);

 private:
  void work() EXCLUDES(mu_);

  const size_t max_;
  Mutex mu_;
  std::condition_variable_any wake_;
  std::deque<std::function<void()>> queue_ GUARDED_BY(mu_);
  size_t idle_ GUARDED_BY(mu_) = 0;
  bool closed_ GUARDED_BY(mu_) = false;
  std::vector<std::thread> threads_ GUARDED_BY(mu_);
};

}  // namespace kavra
