// Tests' way to the App's own steps: a whole pass and the change notice.
#pragma once

#include "window/app.h"

namespace kavra {

class AppTestAccess {
 public:
  static void syncAll(App& app) { app.syncAll(); }
  static void notify(App& app) { app.notify(); }
  // Whether a sync-now thread is still going (its last notice may be out).
  static bool syncGoing(App& app) {
    MutexLock lock(app.tasksMu_);
    return app.syncGoing_;
  }
};

}  // namespace kavra
