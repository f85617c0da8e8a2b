// Tests' way to the App's own steps: a whole pass and the change notice.
#pragma once

#include "window/app.h"

namespace kavra {

class AppTestAccess {
 public:
  static void syncAll(App& app) { app.syncAll(); }
  static void notify(App& app) { app.notify(); }
};

}  // namespace kavra
