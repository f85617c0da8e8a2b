/*
 * Checks the mountinfo parser against a fixed table, which needs no Linux, then asks mountOf about
 * a real temporary folder and a missing one. Mount id, type and mount point are compared on Linux
 * only.
 */
#include "platform/mountinfo.h"

#include <gtest/gtest.h>

#include "platform/system.h"
#include "testing/tempdir.h"

namespace kavra {
namespace {

TEST(MountInfo, FindsTheLineOfAMountAndDecodesItsEscapes) {
  // Backslashes are doubled so that the table holds the escapes as the kernel writes them: octal
  // 040 is 32, a space, and octal 134 is 92, a backslash.
  const std::string table =
      "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw,discard\n"
      "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue\n"
      "45 27 0:40 / /tmp/Muhasebe\\040Kasa\\134x rw shared:7 master:2 - tmpfs kavra\\040share rw\n"
      "46 27 0:41 / /srv/empty rw - none  rw\n"  // an empty source
      "47 27 0:42 / /broken rw no-dash-here\n"   // no "-": not a well-formed line
      "x 27 0:43 / /bad rw - ext4 /dev/x rw\n";
  struct Case {
    uint64_t id;
    bool found;
    const char *mountPoint, *type, *source;
  } cases[] = {
      {27, true, "/", "ext4", "/dev/vda"},
      {36, true, "/mnt2", "ext3", "/dev/root"},
      {45, true, "/tmp/Muhasebe Kasa\\x", "tmpfs", "kavra share"},
      {46, true, "/srv/empty", "none", ""},
      {47, false, "", "", ""},
      {99, false, "", "", ""},
      {2, false, "", "", ""},  // a prefix of 27 is not 27
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    MountInfoEntry e;
    ASSERT_EQ(findMountInfo(table, c.id, e), c.found);
    if (!c.found) continue;
    EXPECT_EQ(e.id, c.id);
    EXPECT_EQ(e.mountPoint, c.mountPoint);
    EXPECT_EQ(e.fsType, c.type);
    EXPECT_EQ(e.source, c.source);
  }
  MountInfoEntry e;
  EXPECT_FALSE(findMountInfo("", 1, e));
  // Seven fields with the "-" at index 6: the source would be at index 8, past the end, so the
  // line is refused.
  EXPECT_FALSE(findMountInfo("1 0 0:1 / / rw -", 1, e));  // cut short after "-"
}

TEST(MountInfo, MountOfARealFolderNamesItsFileSystem) {
  testing::TempDir dir;
  auto m = mountOf(dir.path());
  ASSERT_FALSE(m.err) << m.err.text();
  EXPECT_NE(m.value.device, 0u);
#ifdef __linux__
  EXPECT_NE(m.value.mountId, 0u);
  EXPECT_FALSE(m.value.fsType.empty());
  EXPECT_EQ(m.value.mountPoint.front(), '/');
  // The slash added to the mount point makes the prefix end at a whole path component, so /tmp
  // would not match /tmpfoo; the root already ends in one.
  EXPECT_EQ(dir.path().rfind(m.value.mountPoint == "/" ? "/" : m.value.mountPoint + "/", 0), 0u);
#endif
  EXPECT_TRUE(mountOf(dir.sub("none")).err);
}

}  // namespace
}  // namespace kavra
