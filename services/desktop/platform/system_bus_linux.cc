// NetworkManager and logind over sd-bus on the system bus.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>
#include <utility>

#include "platform/system_bus.h"

namespace kavra {

namespace {

constexpr const char* kNM = "org.freedesktop.NetworkManager";
constexpr const char* kNMPath = "/org/freedesktop/NetworkManager";
constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kLoginPath = "/org/freedesktop/login1";
constexpr const char* kLoginManager = "org.freedesktop.login1.Manager";
constexpr uint64_t kCallLimitUsec = 1'000'000;
// How long to wait before trying an unreachable bus again.
constexpr int kRetryMs = 30'000;

// NetworkManager's own state: 10 asleep, 20 disconnected, 30 disconnecting,
// 40 connecting; 50, 60 and 70 are connections of growing reach (local
// network, site, the internet) and 0 an unknown state. Only the first four
// count as offline: the server may be on the local network, or reached
// through a proxy that NetworkManager's own check knows nothing of.
bool onlineIn(uint32_t state) { return state == 0 || state >= 50; }
// Its metering: 1 yes, 3 guessed yes (2 no, 4 guessed no, 0 unknown).
bool meteredIn(uint32_t metered) { return metered == 1 || metered == 3; }

struct Bus {
  sd_bus* bus = nullptr;
  ~Bus() { sd_bus_flush_close_unref(bus); }
};

bool readProperty(sd_bus* bus, const char* name, uint32_t& out) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int r = sd_bus_get_property_trivial(bus, kNM, kNMPath, kNM, name, &error, 'u', &out);
  sd_bus_error_free(&error);
  return r >= 0;
}

NetworkState readNetwork(sd_bus* bus) {
  NetworkState s;
  uint32_t v = 0;
  if (readProperty(bus, "State", v)) s.online = onlineIn(v);
  if (readProperty(bus, "Metered", v)) s.metered = meteredIn(v);
  return s;
}

int64_t steadySeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

struct SystemWatch::Impl {
  Listener listener;
  std::atomic<bool> online{true};
  std::atomic<bool> metered{false};
  std::atomic<bool> sleeping{false};
  int stopFd = -1;
  bool refresh = false;  // the watch thread only: read NetworkManager again
  std::thread thread;

  void set(NetworkState s) {
    const NetworkState old{online.load(), metered.load()};
    online = s.online;
    metered = s.metered;
    if (!(old == s) && listener) listener(SystemEvent::NetworkChanged);
  }

  // True when the stop came within `ms`.
  bool waitStop(int ms) {
    pollfd p{stopFd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
  }

  static int onNetwork(sd_bus_message*, void* self, sd_bus_error*) {
    static_cast<Impl*>(self)->refresh = true;
    return 0;
  }

  static int onSleep(sd_bus_message* m, void* self, sd_bus_error*) {
    int going = 0;
    if (sd_bus_message_read(m, "b", &going) < 0) return 0;
    Impl* impl = static_cast<Impl*>(self);
    impl->sleeping = going != 0;
    if (impl->listener) impl->listener(going ? SystemEvent::Sleeping : SystemEvent::Woke);
    return 0;
  }

  bool subscribe(sd_bus* bus) {
    const char* props = "org.freedesktop.DBus.Properties";
    return sd_bus_match_signal(bus, nullptr, kNM, kNMPath, kNM, "StateChanged", onNetwork, this) >=
               0 &&
           sd_bus_match_signal(bus, nullptr, kNM, kNMPath, props, "PropertiesChanged", onNetwork,
                               this) >= 0 &&
           sd_bus_match_signal(bus, nullptr, kNM, kNMPath, kNM, "PropertiesChanged", onNetwork,
                               this) >= 0 &&
           sd_bus_add_match(bus, nullptr,
                            "type='signal',sender='org.freedesktop.DBus',"
                            "member='NameOwnerChanged',arg0='org.freedesktop.NetworkManager'",
                            onNetwork, this) >= 0 &&
           sd_bus_match_signal(bus, nullptr, kLogin, kLoginPath, kLoginManager, "PrepareForSleep",
                               onSleep, this) >= 0;
  }

  // Handles the bus until it is lost (true) or the watch stops (false).
  bool serve(sd_bus* bus) {
    for (;;) {
      int r = sd_bus_process(bus, nullptr);
      if (r < 0) return true;
      if (refresh) {
        refresh = false;
        set(readNetwork(bus));
        continue;
      }
      if (r > 0) continue;
      int ms = -1;
      uint64_t until = UINT64_MAX;
      if (sd_bus_get_timeout(bus, &until) >= 0 && until != UINT64_MAX) {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        const uint64_t now = uint64_t(ts.tv_sec) * 1'000'000 + uint64_t(ts.tv_nsec) / 1000;
        ms = until <= now ? 0 : int(std::min<uint64_t>((until - now + 999) / 1000, 60'000));
      }
      const int fd = sd_bus_get_fd(bus);
      const int events = sd_bus_get_events(bus);
      if (fd < 0 || events < 0) return true;
      pollfd p[2] = {{fd, short(events), 0}, {stopFd, POLLIN, 0}};
      if (::poll(p, 2, ms) < 0 && errno != EINTR) return true;
      if (p[1].revents != 0) return false;
    }
  }

  // A bus with every signal subscribed and the state read, or none.
  sd_bus* open() {
    Bus b;
    if (sd_bus_open_system(&b.bus) < 0 || !subscribe(b.bus)) return nullptr;
    (void)sd_bus_set_method_call_timeout(b.bus, kCallLimitUsec);
    set(readNetwork(b.bus));
    return std::exchange(b.bus, nullptr);
  }

  void run(sd_bus* first) {
    for (;;) {
      {
        Bus b{first ? first : open()};
        first = nullptr;
        if (b.bus && !serve(b.bus)) return;
      }
      // No bus, or it went away: as if nothing were known.
      set(NetworkState{});
      if (sleeping.exchange(false) && listener) listener(SystemEvent::Woke);
      if (waitStop(kRetryMs)) return;
    }
  }
};

SystemWatch::SystemWatch(Listener listener) : impl_(std::make_unique<Impl>()) {
  impl_->listener = std::move(listener);
  impl_->stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl_->stopFd < 0) return;  // no watch: nothing known
  // The state is known before the constructor returns, so that a first
  // pass never starts on a network already known to be gone.
  sd_bus* bus = impl_->open();
  impl_->thread = std::thread([impl = impl_.get(), bus] { impl->run(bus); });
}

SystemWatch::~SystemWatch() {
  if (impl_->thread.joinable()) {
    const uint64_t one = 1;
    (void)!::write(impl_->stopFd, &one, sizeof one);
    impl_->thread.join();
  }
  if (impl_->stopFd >= 0) ::close(impl_->stopFd);
}

NetworkState SystemWatch::network() const { return {impl_->online.load(), impl_->metered.load()}; }

bool SystemWatch::sleeping() const { return impl_->sleeping.load(); }

NetworkState networkNow() {
  Bus b;
  if (sd_bus_open_system(&b.bus) < 0) return {};
  (void)sd_bus_set_method_call_timeout(b.bus, kCallLimitUsec);
  return readNetwork(b.bus);
}

namespace {
std::atomic<int64_t> sleepDelayFailedAt{-1};  // steady seconds; -1: never
}  // namespace

std::unique_ptr<SleepDelay> SleepDelay::take(const std::string& why) {
  const int64_t failed = sleepDelayFailedAt.load();
  if (failed >= 0 && steadySeconds() - failed < 60) return nullptr;
  Bus b;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int fd = -1;
  int r = sd_bus_open_system(&b.bus);
  if (r >= 0) {
    (void)sd_bus_set_method_call_timeout(b.bus, kCallLimitUsec);
    r = sd_bus_call_method(b.bus, kLogin, kLoginPath, kLoginManager, "Inhibit", &error, &reply,
                           "ssss", "sleep", "Kavra", why.c_str(), "delay");
  }
  int given = -1;
  if (r >= 0 && sd_bus_message_read(reply, "h", &given) >= 0) {
    fd = ::fcntl(given, F_DUPFD_CLOEXEC, 3);  // the reply's own closes with it
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  if (fd < 0) {
    sleepDelayFailedAt = steadySeconds();
    return nullptr;
  }
  sleepDelayFailedAt = -1;
  return std::unique_ptr<SleepDelay>(new SleepDelay(fd));
}

SleepDelay::~SleepDelay() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace kavra
