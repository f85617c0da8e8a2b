// Before every pass, the folder's root is checked: it must still lead to the
// directory connected. A link at the root itself is followed (the folder was
// connected through it); what it leads to must be the very directory
// recorded at connect (its device and inode; only its inode on a file system
// mounted again), on the same file system as before. A root replaced by
// another directory, or by a link to one, fails: the agent of one user, or
// the system service reading for all of them, must never send another
// user's folder put in its place. The pass then opens the root only as that
// directory (platform/dir.h openRoot with the identity found). A root that is missing, a
// file, a dangling link, or on another file system (a disk or share
// unmounted, leaving the empty mount point; another disk in its place)
// fails the pass before anything is scanned or sent: an empty mount point
// must never be sent as a folder whose files have all gone.
#pragma once

#include <functional>
#include <string>

#include "base/errors.h"
#include "platform/dir.h"
#include "platform/system.h"
#include "sync/store/records.h"
#include "sync/store/root_identity.h"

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

// Whether the root directory found is the one kept: the same inode, and
// the same device unless the file system was mounted again. True when none
// was kept.
bool sameDirectory(const RootIdentity& kept, const RootIdentity& now, RootVerdict verdict);

// What the check asks beyond the identity.
struct RootRules {
  // The process reads on behalf of the folder's owner with more rights than
  // they have (the system service): every directory above the root must be
  // writable by root and the folder's owner only.
  bool service = false;
};

// The root a pass holds to.
struct CheckedRoot {
  FileId dir;  // the root directory found: every open of the root must give it
  uid_t owner = 0;
};

// Checks `folder`'s root against its identity (root-<id>.json beside the
// configuration): the error that fails the pass, "klasör okunamadı: " and
// the reason in Turkish (a root that cannot be looked up gives the system's
// error, explained); the root found when the pass may go on. With no
// identity kept, or one kept without the directory (written by an older
// version), what is there now is recorded: trusted on first use. A file
// system mounted again has its new numbers recorded. `log` receives the
// lines worth logging (an identity that could not be read or kept).
Expected<CheckedRoot> checkRoot(const std::string& configPath, const Folder& folder,
                                const std::function<void(const std::string&)>& log,
                                const RootRules& rules = {});

// Records the directory at `folder`'s root now as the folder connected
// (connecting, or connecting again, accepts what is there); the file system
// it lies on is recorded by the first pass, in the view of the process that
// runs passes.
Error recordRoot(const std::string& configPath, const Folder& folder);

// The pass's error when the root was replaced after the check: an open of
// the root failed with kRootReplaced (rootReplaced).
Error rootReplacedError(const std::string& path);
bool rootReplaced(const Error& err);

}  // namespace kavra
