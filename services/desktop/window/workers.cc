// The window's pool of worker threads.
#include "window/workers.h"

#include <algorithm>
#include <utility>

namespace kavra {

Workers::Workers(size_t maxThreads) : max_(std::max<size_t>(maxThreads, 1)) {}

Workers::~Workers() { close(); }

bool Workers::run(std::function<void()> task) {
  MutexLock lock(mu_);
  if (closed_) return false;
  queue_.push_back(std::move(task));
  // A thread more only when none waits for work and the cap allows it.
  if (idle_ < queue_.size() && threads_.size() < max_) {
    threads_.emplace_back([this] { work(); });
  } else {
    wake_.notify_one();
  }
  return true;
}

void Workers::work() {
  for (;;) {
    std::function<void()> task;
    {
      MutexLock lock(mu_);
      ++idle_;
      while (queue_.empty() && !closed_) wake_.wait(mu_);
      --idle_;
      if (queue_.empty()) return;  // closed, and nothing left to do
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

void Workers::close() {
  std::vector<std::thread> threads;
  {
    MutexLock lock(mu_);
    closed_ = true;
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (std::thread& t : threads) t.join();
}

size_t Workers::threads() {
  MutexLock lock(mu_);
  return threads_.size();
}

}  // namespace kavra
