// The settings in force: the user's preferences under the administrator's
// policy, at a given time. Every reader of a setting (the passes, the route
// of each request, `policy`, `proxy show`, `status`, the window) asks here,
// so that none of them can tell another story.
//
// Where the policy keeps a setting from users, what preferences.json says
// of it is not obeyed: the policy's value holds, or the default when the
// policy sets none. Where the policy sets a value and lets users change it,
// the user's own value holds once the user has set one. The user's own
// values stay in preferences.json either way, for a day without the policy.
#pragma once

#include <string>

#include "base/timeutil.h"
#include "sync/store/policy.h"
#include "sync/store/prefs.h"

namespace kavra {

// Where a value in force comes from.
enum class SettingSource { Default, User, Policy };

struct SettingsInForce {
  // The preferences as they hold: pause, cap, proxy and authority file
  // replaced where the policy decides them. The rest is the user's.
  Preferences prefs;
  SettingSource pause = SettingSource::Default;
  SettingSource cap = SettingSource::Default;
  SettingSource proxy = SettingSource::Default;
  SettingSource caFile = SettingSource::Default;
  // The next moment the values may change by the clock alone (the policy's
  // cap hours beginning or ending, a pause running out); zero for none.
  Time nextChange;
};

SettingsInForce settingsInForce(const Preferences& own, const Policy& policy, const Time& now);

}  // namespace kavra
