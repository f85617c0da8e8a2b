// The service's user and folder; the change of user on Linux.
#include "platform/service_user.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

#include "base/files.h"
#include "base/pathutil.h"

namespace kavra {

// Decides which account and state folder the system service uses, and can turn a root process into
// that account. An environment variable, when set and not empty, overrides each built-in default.
// becomeServiceUser looks the account up, prepares the folder while still root, then drops root;
// readsBeyondItsUser later asks the kernel what the process can still read.
std::string serviceStateDir() {
  const char* dir = std::getenv("KAVRA_DESKTOP_STATE_DIRECTORY");
  return dir && *dir ? cleanPath(dir) : "/var/lib/kavra-desktop";
}

std::string serviceConfigPath() { return cleanPath(serviceStateDir() + "/desktop.json"); }

std::string serviceUserName() {
  const char* user = std::getenv("KAVRA_DESKTOP_SERVICE_USER");
  return user && *user ? user : "kavra-desktop";
}

Error becomeServiceUser() {
  const std::string name = serviceUserName();
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buf[4096];
  // A missing account is not an error code here: the call returns 0 and leaves found null, so both
  // are tested.
  if (::getpwnam_r(name.c_str(), &pw, buf, sizeof buf, &found) != 0 || !found) {
    return errorf("hizmetin kullanıcısı (%s) bu bilgisayarda yok: paket kurulu mu?", name);
  }
  const uid_t uid = found->pw_uid;
  const gid_t gid = found->pw_gid;
  if (::geteuid() == uid) return {};
  if (::geteuid() != 0) {
    return errorf("--system yalnızca root ya da %s kullanıcısı olarak çalışır", name);
  }
#if defined(__linux__)
  const std::string dir = serviceStateDir();
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    if (Error err = makeDirs(dir, 0700, true)) return err;
    // Giving the folder away needs root, so this comes before the change of user.
    if (::chown(dir.c_str(), uid, gid) != 0) return osError("chown", dir, errno);
  }
  // Keep the capabilities across the change of user, then keep only one.
  if (::prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) return osError("prctl", "keepcaps", errno);
  // Groups go before the user: setresuid clears the effective capabilities, and with them the
  // right to change groups.
  if (::setgroups(0, nullptr) != 0) return osError("setgroups", name, errno);
  if (::setresgid(gid, gid, gid) != 0) return osError("setresgid", name, errno);
  if (::setresuid(uid, uid, uid) != 0) return osError("setresuid", name, errno);
  struct __user_cap_header_struct header {};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  struct __user_cap_data_struct data[2]{};
  // KEEPCAPS preserved only the permitted set, so the effective bit must be raised again.
  // CAP_DAC_READ_SEARCH is 2, giving 1u << 2 = 4; every other bit, data[1] included, stays zero
  // and is dropped.
  data[0].effective = data[0].permitted = 1u << CAP_DAC_READ_SEARCH;
  if (::syscall(SYS_capset, &header, data) != 0) return osError("capset", name, errno);
  (void)::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  return {};
#else
  return errorf("--system bu işletim sisteminde yok");
#endif
}

bool readsBeyondItsUser() {
  if (::geteuid() == 0) return false;
#if defined(__linux__)
  struct __user_cap_header_struct header {};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  struct __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  const uint32_t any = (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_DAC_OVERRIDE);
  // Either capability is enough: the mask is 4 | 2 = 6, so an effective set of 4 gives true.
  return (data[0].effective & any) != 0;
#else
  return false;
#endif
}

}  // namespace kavra
