// The system service's side of the program: where its configuration lies,
// and an administrator's command made to act as the service's own user.
#pragma once

#include <string>

#include "base/errors.h"

namespace kavra {

// The service's state folder: /var/lib/kavra-desktop, or the folder in
// KAVRA_DESKTOP_STATE_DIRECTORY when that is set (tests, other layouts).
std::string serviceStateDir();
// The service's configuration file, desktop.json in its state folder.
std::string serviceConfigPath();
// The service's user: kavra-desktop, or KAVRA_DESKTOP_SERVICE_USER.
std::string serviceUserName();

// Makes this process the service's user with nothing of root kept but the
// right to read and search any folder (CAP_DAC_READ_SEARCH), as the service
// runs, so that every file it writes belongs to the service and every
// folder it checks is seen as the service sees it. The state folder is made
// (0700, the service's) when missing. Already that user: nothing to do.
// Anyone else but root: an error.
Error becomeServiceUser();

// Whether this process, not being root, may read what its user may not:
// it holds the right to read and search any folder (CAP_DAC_READ_SEARCH or
// CAP_DAC_OVERRIDE), as the service does, however it was started.
bool readsBeyondItsUser();

}  // namespace kavra
