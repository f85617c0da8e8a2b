// The root check before a pass, on real folders, links and (as root) mounts.
#include "sync/root_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "sync/scan/scan.h"
#include "sync/store/config_files.h"
#include "sync/store/root_identity.h"
#include "testing/error_matchers.h"
#include "testing/tempdir.h"

namespace kavra {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::TempDir;

MountIdentity mount(uint64_t dev, uint64_t id, const char* type, const char* source, const char* at,
                    const char* fsid = "") {
  return {dev, id, type, source, at, fsid};
}

TEST(RootCheck, CompareTellsTheSameMountAMountAgainAndAnotherFileSystem) {
  const MountIdentity disk = mount(2049, 29, "ext4", "/dev/sdb1", "/media/kasa", "aa");
  struct Case {
    const char* name;
    MountIdentity now;
    RootVerdict want;
  } cases[] = {
      {"same", disk, RootVerdict::Same},
      {"after a restart", mount(2050, 31, "ext4", "/dev/sdb1", "/media/kasa", "aa"),
       RootVerdict::Remounted},
      {"fsid unknown now", mount(2049, 40, "ext4", "/dev/sdb1", "/media/kasa"),
       RootVerdict::Remounted},
      {"unmounted: the parent's file system", mount(2050, 1, "ext4", "/dev/sda2", "/", "bb"),
       RootVerdict::Other},
      {"another disk of the same kind in its place",
       mount(2049, 29, "ext4", "/dev/sdb1", "/media/kasa", "cc"), RootVerdict::Other},
      {"another type", mount(2049, 29, "vfat", "/dev/sdb1", "/media/kasa", "aa"),
       RootVerdict::Other},
      {"another source", mount(2049, 29, "ext4", "/dev/sdc1", "/media/kasa", "aa"),
       RootVerdict::Other},
      {"no mount known: the device decides", mount(2049, 0, "", "", ""), RootVerdict::Same},
      {"no mount known, another device", mount(7, 0, "", "", ""), RootVerdict::Other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compareRoots(disk, c.now), c.want);
  }
}

TEST(RootCheck, TheDirectoryMustBeTheOneKeptItsDeviceMayMoveOnlyWithTheMount) {
  const RootIdentity kept{{}, 2049, 131};
  struct Case {
    const char* name;
    RootIdentity now;
    RootVerdict verdict;
    bool want;
  } cases[] = {
      {"the same directory", {{}, 2049, 131}, RootVerdict::Same, true},
      {"another directory", {{}, 2049, 132}, RootVerdict::Same, false},
      {"the same inode on another device", {{}, 2050, 131}, RootVerdict::Same, false},
      {"mounted again: the inode alone", {{}, 2050, 131}, RootVerdict::Remounted, true},
      {"mounted again, another directory", {{}, 2050, 132}, RootVerdict::Remounted, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sameDirectory(kept, c.now, c.verdict), c.want);
  }
  // Kept by an older version, without the directory: whatever is there.
  EXPECT_TRUE(sameDirectory(RootIdentity{}, {{}, 7, 8}, RootVerdict::Same));
}

class RootCheckFiles : public ::testing::Test {
 protected:
  RootCheckFiles() {
    fs::create_directories(dir.sub("data/Muhasebe"));
    testing::writeFile(dir.sub("data/Muhasebe/mizan.csv"), "x");
    folder.ID = "f1";
    folder.Name = "Muhasebe";
    folder.Path = dir.sub("Muhasebe");  // a link to data/Muhasebe
    fs::create_directory_symlink(dir.sub("data/Muhasebe"), folder.Path);
  }
  Error check() {
    return checkRoot(config, folder, [this](const std::string& m) { logs.push_back(m); }).err;
  }
  std::string identityFile() const { return folderFilePath(config, kRootIdentityFile, folder.ID); }

  TempDir dir;
  std::string config = dir.sub("cfg/desktop.json");
  Folder folder;
  std::vector<std::string> logs;
};

TEST_F(RootCheckFiles, ALinkAtTheRootIsFollowedAndItsFileSystemRecordedOwnerOnly) {
  EXPECT_OK(check());
  ASSERT_TRUE(fs::exists(identityFile()));
  EXPECT_EQ(testing::modeOf(identityFile()), 0600);
  auto kept = loadRootIdentity(config, folder.ID);
  ASSERT_OK(kept.err);
  ASSERT_TRUE(kept.value.has_value());
  EXPECT_EQ(kept.value->mount, storedForm(mountOf(dir.sub("data/Muhasebe")).value));
  FileId target;
  ASSERT_TRUE(idOfPath(dir.sub("data/Muhasebe"), target));  // the link's target, not the link
  EXPECT_EQ(kept.value->dirDevice, target.dev);
  EXPECT_EQ(kept.value->dirInode, target.ino);
  const std::string text = testing::readFile(identityFile());
  EXPECT_OK(check());  // the same: not written again
  EXPECT_EQ(testing::readFile(identityFile()), text);
  EXPECT_TRUE(logs.empty());

  // A folder the user emptied is still the same folder.
  fs::remove(dir.sub("data/Muhasebe/mizan.csv"));
  EXPECT_OK(check());
}

TEST_F(RootCheckFiles, AMissingRootAFileADanglingLinkEachFailWithTheirReason) {
  ASSERT_OK(check());
  const std::string kept = testing::readFile(identityFile());

  fs::rename(dir.sub("data/Muhasebe"), dir.sub("data/Eski"));  // the link now dangles
  EXPECT_THAT(check(), testing::HasError("klasöre giden bağlantı boşa çıkıyor: " + folder.Path));

  testing::writeFile(dir.sub("data/Muhasebe"), "a file in its place");
  EXPECT_THAT(check(), testing::HasError("klasörün yerinde artık klasör değil bir dosya var"));

  fs::remove(folder.Path);
  EXPECT_THAT(check(), testing::HasError("klasör okunamadı: klasör yerinde yok: "));

  fs::create_directory_symlink(folder.Path, folder.Path + "-loop");
  fs::create_directory_symlink(folder.Path + "-loop", folder.Path);
  EXPECT_THAT(check(), testing::HasError("klasöre giden bağlantı boşa çıkıyor"));

  EXPECT_EQ(testing::readFile(identityFile()), kept);  // never replaced by a failing root
}

// ~/Muhasebe, connected as a link to data/Muhasebe, now leads to another
// user's folder: the pass fails until the folder is connected again.
TEST_F(RootCheckFiles, ARootReplacedByALinkOrAnotherDirectoryFailsUntilConnectedAgain) {
  ASSERT_OK(recordRoot(config, folder));  // connected
  const std::string kept = testing::readFile(identityFile());
  fs::create_directories(dir.sub("data/Gizli"));
  testing::writeFile(dir.sub("data/Gizli/maas.csv"), "secret");
  const std::string replacedWords =
      "klasör okunamadı: klasörün yerinde bağlanan klasör değil, başka bir klasör var: " +
      folder.Path;

  fs::remove(folder.Path);
  fs::create_directory_symlink(dir.sub("data/Gizli"), folder.Path);
  EXPECT_THAT(check(), testing::HasError(replacedWords + " (artık " + dir.sub("data/Gizli") +
                                         " yerine giden bir bağlantı); hiçbir şey gönderilmedi. "
                                         "Klasör doğruysa yeniden bağlayın"));

  fs::remove(folder.Path);
  fs::create_directories(folder.Path);  // a directory of its own, the link gone
  EXPECT_THAT(check(), testing::HasError(replacedWords + "; hiçbir şey gönderilmedi"));
  EXPECT_EQ(testing::readFile(identityFile()), kept);

  // Connecting again accepts what is there.
  ASSERT_OK(recordRoot(config, folder));
  EXPECT_OK(check());
  EXPECT_TRUE(logs.empty());
}

// An identity kept by an older version has no directory: the first pass
// records the one it finds (trusted on first use), the next holds to it.
TEST_F(RootCheckFiles, AnIdentityWithoutTheDirectoryIsCompletedAtTheFirstPass) {
  auto m = mountOf(folder.Path);
  ASSERT_OK(m.err);
  ASSERT_OK(writeRootIdentity(config, folder.ID, {storedForm(m.value), 0, 0}));
  EXPECT_OK(check());
  auto kept = loadRootIdentity(config, folder.ID);
  ASSERT_TRUE(kept.value && kept.value->dirKnown());

  fs::remove(folder.Path);
  fs::create_directory_symlink(dir.sub("data"), folder.Path);
  EXPECT_THAT(check(), testing::HasError("klasörün yerinde bağlanan klasör değil"));
}

// The check and the scan are two moments: the scan opens the root only as
// the directory checked, and a root replaced in between fails it.
TEST_F(RootCheckFiles, ARootReplacedAfterTheCheckFailsTheScan) {
  auto checked = checkRoot(config, folder, nullptr);
  ASSERT_OK(checked.err);
  ScanOptions pinned;
  pinned.rootKnown = true;
  pinned.root = checked.value.dir;
  ASSERT_OK(
      scanFolder(folder.Path, {}, Time::fromUnixNanos(int64_t{4000000000} * 1000000000), {}, pinned)
          .err);

  fs::create_directories(dir.sub("data/Gizli"));
  fs::remove(folder.Path);
  fs::create_directory_symlink(dir.sub("data/Gizli"), folder.Path);
  auto scanned = scanFolder(folder.Path, {}, Time::fromUnixNanos(int64_t{4000000000} * 1000000000),
                            {}, pinned);
  EXPECT_TRUE(rootReplaced(scanned.err)) << scanned.err.text();
  EXPECT_THAT(rootReplacedError(folder.Path),
              testing::HasError("klasör okunamadı: klasörün yerinde bağlanan klasör değil"));
}

// For the system service, every directory above the root may be changed by
// root and the folder's owner only (a sticky folder such as /tmp is fine).
TEST_F(RootCheckFiles, TheServiceRefusesARootBelowAFolderOthersMayChange) {
  fs::create_directories(dir.sub("ortak/Muhasebe"));
  folder.Path = dir.sub("ortak/Muhasebe");
  const RootRules service{true};
  struct Case {
    fs::perms mode;
    bool refused;
  } cases[] = {
      {fs::perms(0775), true},
      {fs::perms(0757), true},
      {fs::perms(01777), false},
      {fs::perms(0755), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    fs::permissions(dir.sub("ortak"), c.mode);
    Error err = checkRoot(config, folder, nullptr, service).err;
    if (c.refused) {
      EXPECT_THAT(err, testing::HasError("klasörün yolundaki " + dir.sub("ortak") +
                                         " klasörünü başkaları değiştirebilir: grubu ya da herkes "
                                         "yazabiliyor; sistem hizmeti"));
    } else {
      EXPECT_OK(err);
    }
    // A user's own agent reads only what its user may: no such rule.
    EXPECT_OK(checkRoot(config, folder, nullptr).err);
  }
}

TEST_F(RootCheckFiles, ADamagedIdentityIsLoggedAndRecordedAgain) {
  testing::writeFile(identityFile(), "{\"device\": -1}");
  EXPECT_OK(check());
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_THAT(logs[0], HasSubstr("klasörün kayıtlı kimliği okunamadı, yeniden kaydedilecek"));
  auto kept = loadRootIdentity(config, folder.ID);
  ASSERT_OK(kept.err);
  EXPECT_TRUE(kept.value.has_value());

  testing::writeFile(identityFile(), std::string(kMaxSmallFileBytes + 1, ' '));
  EXPECT_TRUE(loadRootIdentity(config, folder.ID).err);  // over the cap: damaged
}

TEST(RootIdentity, WrittenAndReadBackAndRemovedWithTheFolder) {
  TempDir dir;
  const std::string config = dir.sub("cfg/desktop.json");
  const MountIdentity m = mount(2049, 29, "nfs4", "kasa:/paylaşım \xff", "/mnt/kasa", "0a0b");
  ASSERT_OK(writeRootIdentity(config, "f1", {m, 2049, 131}));
  EXPECT_EQ(folderFilePath(config, kRootIdentityFile, "f1"), dir.sub("cfg/root-f1.json"));
  const std::string mountText =
      "{\n  \"device\": 2049,\n  \"mount_id\": 29,\n  \"fs_type\": \"nfs4\",\n"
      "  \"source\": \"kasa:/paylaşım \\ufffd\",\n  \"mount_point\": \"/mnt/kasa\",\n"
      "  \"fsid\": \"0a0b\"";
  EXPECT_EQ(testing::readFile(dir.sub("cfg/root-f1.json")),
            mountText + ",\n  \"root_device\": 2049,\n  \"root_inode\": 131\n}");
  auto back = loadRootIdentity(config, "f1");
  ASSERT_OK(back.err);
  EXPECT_EQ(back.value, (RootIdentity{storedForm(m), 2049, 131}));

  // A file of an older version, without the root directory: read, unknown.
  testing::writeFile(dir.sub("cfg/root-f1.json"), mountText + "\n}");
  back = loadRootIdentity(config, "f1");
  ASSERT_OK(back.err);
  EXPECT_EQ(back.value, (RootIdentity{storedForm(m), 0, 0}));
  EXPECT_FALSE(back.value->dirKnown());

  for (const char* damaged :
       {"", "[]", "{\"device\": \"x\"}", "{\"mount_id\": -3}", "{\"source\": 5}", "{\"fsid\": 7}",
        "{\"root_inode\": -1}", "{\"root_device\": \"8\"}"}) {
    EXPECT_TRUE(decodeRootIdentity(damaged).err) << damaged;
  }
  ASSERT_OK(removeFolderFiles(config, "f1"));
  EXPECT_FALSE(fs::exists(dir.sub("cfg/root-f1.json")));
  auto gone = loadRootIdentity(config, "f1");
  EXPECT_OK(gone.err);
  EXPECT_FALSE(gone.value.has_value());
}

// As root: a file system mounted on the folder, then unmounted, leaving the
// empty mount point; then another one in its place.
TEST(RootCheckMounts, AnUnmountedShareAndAnotherDiskInItsPlaceFailThePass) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  TempDir dir;
  Folder folder;
  folder.ID = "f1";
  folder.Name = "Kasa";
  folder.Path = dir.sub("Kasa");
  fs::create_directories(folder.Path);
  const std::string config = dir.sub("cfg/desktop.json");
  if (::mount("kavra-share", folder.Path.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount here: " << std::strerror(errno);
  }
  struct Unmount {
    std::string at;
    ~Unmount() { (void)::umount2(at.c_str(), MNT_DETACH); }
  } unmount{folder.Path};
  testing::writeFile(folder.Path + "/mizan.csv", "x");
  const auto log = [](const std::string&) {};
  ASSERT_OK(checkRoot(config, folder, log).err);
  auto kept = loadRootIdentity(config, folder.ID);
  ASSERT_TRUE(kept.value.has_value());
  EXPECT_EQ(kept.value->mount.fsType, "tmpfs");
  EXPECT_EQ(kept.value->mount.source, "kavra-share");
  EXPECT_EQ(kept.value->mount.mountPoint, folder.Path);

  ASSERT_EQ(::umount(folder.Path.c_str()), 0);
  EXPECT_THAT(checkRoot(config, folder, log).err,
              testing::HasError("klasörün bulunduğu disk ya da ağ paylaşımı bağlı değil: "
                                "kavra-share (tmpfs) artık " +
                                folder.Path + " üzerine bağlı değil"));

  // Another tmpfs of the same name: a new file system (another fsid).
  ASSERT_EQ(::mount("kavra-share", folder.Path.c_str(), "tmpfs", 0, "size=1m"), 0);
  EXPECT_THAT(checkRoot(config, folder, log).err,
              testing::HasError("klasörün yerinde başka bir disk ya da dosya sistemi var"));
  EXPECT_EQ(loadRootIdentity(config, folder.ID).value, kept.value);  // still the first

  // Connecting again resets the identity: the next check records the new one.
  ASSERT_OK(removeFolderFile(config, kRootIdentityFile, folder.ID));
  EXPECT_OK(checkRoot(config, folder, log).err);
}

// As root: a folder mounted on the mount point (a bind mount), unmounted,
// then mounted again: the same file system at the same place, with another
// mount number, is accepted and its new number recorded.
TEST(RootCheckMounts, TheSameFileSystemMountedAgainIsAccepted) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  TempDir dir;
  fs::create_directories(dir.sub("disk"));
  testing::writeFile(dir.sub("disk/mizan.csv"), "x");
  Folder folder;
  folder.ID = "f1";
  folder.Path = dir.sub("Kasa");
  fs::create_directories(folder.Path);
  const std::string config = dir.sub("cfg/desktop.json");
  const auto log = [](const std::string&) {};
  auto bind = [&] {
    return ::mount(dir.sub("disk").c_str(), folder.Path.c_str(), nullptr, MS_BIND, nullptr);
  };
  if (bind() != 0) GTEST_SKIP() << "cannot mount here: " << std::strerror(errno);
  struct Unmount {
    std::string at;
    ~Unmount() { (void)::umount2(at.c_str(), MNT_DETACH); }
  } unmount{folder.Path};
  ASSERT_OK(checkRoot(config, folder, log).err);
  const MountIdentity first = loadRootIdentity(config, folder.ID).value->mount;
  EXPECT_EQ(first.mountPoint, folder.Path);

  ASSERT_EQ(::umount(folder.Path.c_str()), 0);
  EXPECT_THAT(checkRoot(config, folder, log).err,
              testing::HasError("klasörün bulunduğu disk ya da ağ paylaşımı bağlı değil"));

  ASSERT_EQ(bind(), 0);
  EXPECT_OK(checkRoot(config, folder, log).err);
  const MountIdentity again = loadRootIdentity(config, folder.ID).value->mount;
  // The mount number may be new or (freed and taken again) the same one.
  EXPECT_NE(compareRoots(first, again), RootVerdict::Other);
  EXPECT_EQ(again.mountPoint, folder.Path);
}

}  // namespace
}  // namespace kavra
