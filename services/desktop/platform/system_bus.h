// The network and the machine's sleep as the system's own services tell
// them on the system bus: NetworkManager (connectivity and metering) and
// logind (sleep and wake, and the locks that delay sleep).
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace kavra {

// Where nothing answers (no system bus, no NetworkManager) the network
// counts as there and unmetered, as it did before anything was asked.
struct NetworkState {
  bool online = true;
  bool metered = false;
  bool operator==(const NetworkState&) const = default;
};

enum class SystemEvent {
  NetworkChanged,  // connectivity or metering changed
  Sleeping,        // the machine is about to sleep
  Woke,            // the machine woke up (or a sleep was called off)
};

// Watches the system bus on a thread of its own while it lives; `listener`
// is called on that thread. Tries the bus again now and then when it cannot
// be reached.
class SystemWatch {
 public:
  using Listener = std::function<void(SystemEvent)>;
  explicit SystemWatch(Listener listener);
  ~SystemWatch();  // stops the thread and waits for it
  SystemWatch(const SystemWatch&) = delete;
  SystemWatch& operator=(const SystemWatch&) = delete;

  NetworkState network() const;
  // Between the announcement of a sleep and the wake after it.
  bool sleeping() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The network as NetworkManager tells it now, asked once (within a second).
NetworkState networkNow();

// A delay lock on sleep, held while the object lives: the machine waits for
// it (up to logind's own limit) before it sleeps.
class SleepDelay {
 public:
  // Nothing when no lock could be had (no bus, no logind). After a failure
  // none is asked for again for a minute.
  static std::unique_ptr<SleepDelay> take(const std::string& why);
  ~SleepDelay();
  SleepDelay(const SleepDelay&) = delete;
  SleepDelay& operator=(const SleepDelay&) = delete;

 private:
  explicit SleepDelay(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace kavra
