// A login item in memory for tests: what exists, the errors to give, and
// every call it was asked to make.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/autostart.h"

namespace kavra::testing {

class FakeLoginItem : public autostarter {
 public:
  struct State {
    std::mutex mu;
    bool exists = false;
    Error probeErr, setErr;
    std::vector<std::string> calls;  // "on <exe>" or "off"
  };
  explicit FakeLoginItem(std::shared_ptr<State> s = std::make_shared<State>()) : s_(std::move(s)) {}
  // One whose every change fails with `err`.
  static std::unique_ptr<FakeLoginItem> failing(Error err) {
    auto s = std::make_shared<State>();
    s->setErr = std::move(err);
    return std::make_unique<FakeLoginItem>(std::move(s));
  }

  Expected<bool> enabled() override {
    std::scoped_lock lock(s_->mu);
    return {s_->exists, s_->probeErr};
  }
  Error set(bool on, const std::string& exe) override {
    std::scoped_lock lock(s_->mu);
    s_->calls.push_back(on ? "on " + exe : "off");
    if (s_->setErr) return s_->setErr;
    s_->exists = on;
    return {};
  }

 private:
  std::shared_ptr<State> s_;
};

}  // namespace kavra::testing
