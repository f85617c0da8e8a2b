/*
 * Checks a thread pool through its effects: tasks bump counters or flags, and the tests read them
 * once the pool has closed or a condition variable has signalled.
 */
#include "window/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kavra {
namespace {

TEST(Workers, EveryTaskRunsOnAtMostTheCapOfThreads) {
  std::atomic<int> done{0}, running{0}, most{0};
  {
    Workers pool(3);
    for (int i = 0; i < 40; ++i) {
      ASSERT_TRUE(pool.run([&] {
        int now = ++running;
        int seen = most.load();
        // A failed exchange reloads seen, so the loop ends once the peak is stored or another task
        // has recorded one at least as high: now 2 gives up when seen becomes 3.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        --running;
        ++done;
      }));
    }
    EXPECT_LE(pool.threads(), 3u);
  }  // closing waits for every task handed in
  EXPECT_EQ(done.load(), 40);
  EXPECT_LE(most.load(), 3);
}

TEST(Workers, ABlockedTaskDoesNotHoldUpTheNextWhileTheCapAllows) {
  Workers pool(2);
  std::mutex mu;
  std::condition_variable cv;
  bool release = false, second = false;
  pool.run([&] {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return release; });
  });
  pool.run([&] {
    std::scoped_lock lock(mu);
    second = true;
    cv.notify_all();
  });
  {
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return second; }));
    // Set even after a timeout, or the first task would never finish.
    release = true;
    cv.notify_all();
  }
  // Close before the scope ends: mu and cv are destroyed before pool, which was declared first.
  pool.close();
  EXPECT_EQ(pool.threads(), 0u);
}

TEST(Workers, AClosedPoolTakesNoMoreWork) {
  Workers pool(1);
  std::atomic<int> ran{0};
  pool.run([&] { ++ran; });
  pool.close();
  EXPECT_EQ(ran.load(), 1);
  EXPECT_FALSE(pool.run([&] { ++ran; }));
  pool.close();  // again: nothing to do
  EXPECT_EQ(ran.load(), 1);
}

}  // namespace
}  // namespace kavra
