// A lowered limit of open descriptors for the scope of a test.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

namespace kavra::testing {

// Lowers this process's descriptor limit so that exactly `free` more
// descriptors can be opened, and puts it back when it goes.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(int free) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    int lowest = ::dup(0);  // the lowest free descriptor
    ::close(lowest);
    struct rlimit low = saved_;
    low.rlim_cur = static_cast<rlim_t>(lowest + free);
    ok_ = ::setrlimit(RLIMIT_NOFILE, &low) == 0;
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;
  bool ok() const { return ok_; }

 private:
  struct rlimit saved_ {};
  bool ok_ = false;
};

}  // namespace kavra::testing
