#include "base/fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>

namespace kavra {
namespace {

int openDescriptors() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++n;
  }
  return n;
}

TEST(Fd, ClosesOnEveryWayOut) {
  const int before = openDescriptors();
  {
    Fd a(::open("/", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(a);
    Fd b(std::move(a));
    EXPECT_FALSE(a);
    Fd c;
    c = std::move(b);
    c = Fd(::open("/", O_RDONLY | O_CLOEXEC));  // the first one closed here
    EXPECT_EQ(openDescriptors(), before + 1);
    c.reset(c.get());  // holding what it holds closes nothing
    EXPECT_EQ(::fcntl(c.get(), F_GETFD), FD_CLOEXEC);
  }
  EXPECT_EQ(openDescriptors(), before);
  Fd d(::open("/", O_RDONLY | O_CLOEXEC));
  const int raw = d.release();
  EXPECT_FALSE(d);
  EXPECT_EQ(::close(raw), 0);
}

// A failure's code survives the cleanup of an early return.
TEST(Fd, ClosingKeepsErrno) {
  Fd a(::open("/", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(a);
  errno = ENOSPC;
  a.reset();
  EXPECT_EQ(errno, ENOSPC);
}

}  // namespace
}  // namespace kavra
