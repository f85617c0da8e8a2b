// Before every pass, the folder's root is checked: it must still lead to the
// directory seen at the last good pass. A link at the root itself is
// followed (the folder was connected through it); what it leads to must be
// a directory on the same file system as before. A root that is missing, a
// file, a dangling link, or on another file system (a disk or share
// unmounted, leaving the empty mount point; another disk in its place)
// fails the pass before anything is scanned or sent: an empty mount point
// must never be sent as a folder whose files have all gone.
#pragma once

#include <functional>
#include <string>

#include "base/errors.h"
#include "platform/system.h"
#include "sync/store/records.h"

namespace kavra {

// How the file system under the root compares with the one kept.
enum class RootVerdict {
  Same,       // the same mount
  Remounted,  // the same file system mounted again (after a restart): Same
              // type, source and mount point, another mount number or device
  Other,      // another file system
};

// The comparison itself. Texts known on one side only, and an fsid known on
// one side only, are not compared; with no mount known on either side the
// device numbers decide.
RootVerdict compareRoots(const MountIdentity& kept, const MountIdentity& now);

// Checks `folder`'s root against its identity (root-<id>.json beside the
// configuration): the error that fails the pass, "klasör okunamadı: " and
// the reason in Turkish (a root that cannot be looked up gives the system's
// error, explained); none when the pass may go on. With no identity kept (the first
// pass, or the first after connecting again) the one found is recorded; a
// file system mounted again has its new numbers recorded. `log` receives
// the lines worth logging (an identity that could not be read or kept).
Error checkRoot(const std::string& configPath, const Folder& folder,
                const std::function<void(const std::string&)>& log);

}  // namespace kavra
