// No system services are asked on this system: the network counts as there
// and unmetered, and nothing delays sleep.
#include <unistd.h>

#include "platform/system_bus.h"

namespace kavra {

struct SystemWatch::Impl {};

SystemWatch::SystemWatch(Listener) : impl_(std::make_unique<Impl>()) {}
SystemWatch::~SystemWatch() = default;
NetworkState SystemWatch::network() const { return {}; }
bool SystemWatch::sleeping() const { return false; }

NetworkState networkNow() { return {}; }

std::unique_ptr<SleepDelay> SleepDelay::take(const std::string&) { return nullptr; }
SleepDelay::~SleepDelay() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace kavra
