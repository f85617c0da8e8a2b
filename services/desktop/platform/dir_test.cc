#include "platform/dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/tempdir.h"

namespace kavra {
namespace {

namespace fs = std::filesystem;

// Descriptors open in this process.
int openDescriptors() {
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++n;
  }
  return n;
}

class DirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::writeFile(dir_.sub("root/a/b/file.txt"), "x");
    testing::writeFile(outside_.sub("secret.txt"), "s");
    fs::create_symlink(outside_.path(), dir_.sub("root/a/to-outside"));
    fs::create_symlink(dir_.sub("root/a/b/file.txt"), dir_.sub("root/a/to-file"));
    fs::create_symlink(dir_.sub("root"), dir_.sub("root-link"));
  }
  testing::TempDir dir_, outside_;
};

TEST_F(DirTest, OpensBeneathTheRootFollowingNoLink) {
  const int before = openDescriptors();
  {
    // A link at the root itself is followed.
    Opened root = openRoot(dir_.sub("root-link"));
    ASSERT_TRUE(root.fd) << root.code;
    struct Case {
      const char* rel;
      bool directory;
      int code;  // 0: opens
    };
    const Case cases[] = {
        {"a/b/file.txt", false, 0},
        {"a/b", true, 0},
        {"", true, 0},
        {"a/to-outside/secret.txt", false, ENOTDIR},  // a link is no directory
        {"a/to-outside", true, ENOTDIR},
        {"a/to-file", false, ELOOP},
        {"a/b/file.txt", true, ENOTDIR},
        {"a/missing.txt", false, ENOENT},
        {"a/../a/b/file.txt", false, EINVAL},
        {"a/./b/file.txt", false, EINVAL},
        {"a//b/file.txt", false, EINVAL},
        {"/a/b/file.txt", false, EINVAL},
        {"", false, EINVAL},
    };
    // The same answers whether the whole path is opened at once or walked.
    for (bool whole : {true, false}) {
      openWholePaths(whole);
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.rel) + (whole ? " (whole)" : " (walked)"));
        Opened got = openBeneath(root.fd.get(), c.rel, c.directory);
        EXPECT_EQ(got.code, c.code);
        EXPECT_EQ(static_cast<bool>(got.fd), c.code == 0);
      }
    }
    openWholePaths(true);
  }
  EXPECT_EQ(openDescriptors(), before);  // nothing left open on any way out
}

TEST_F(DirTest, AFileNeverBlocksOnAPipeInItsPlace) {
  ASSERT_EQ(::mkfifo(dir_.sub("root/pipe").c_str(), 0600), 0);
  Opened root = openRoot(dir_.sub("root"));
  Opened got = openChild(root.fd.get(), "pipe", false);  // would hang if it blocked
  EXPECT_TRUE(got.fd);
}

TEST_F(DirTest, ListsSortedByBytesWithTypesAndLengths) {
  testing::writeFile(dir_.sub("root/Zeta.txt"), "");
  testing::writeFile(dir_.sub("root/a-b"), "");
  testing::writeFile(dir_.sub("root/\xc3\x96zet"), "");
  Opened root = openRoot(dir_.sub("root"));
  std::string names = "kept";  // appended to, not replaced
  names.push_back('\0');
  std::vector<DirName> out(1, DirName{0, 4, DT_REG});
  for (int pass = 0; pass < 2; ++pass) {  // a second listing of the same descriptor
    SCOPED_TRACE(pass);
    names.resize(5);
    out.resize(1);
    ASSERT_FALSE(listDir(root.fd.get(), names, out));
    std::vector<std::string> got;
    for (const DirName& n : out) {
      EXPECT_EQ(names[n.at + n.len], '\0');
      got.emplace_back(names.data() + n.at, n.len);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"kept", "Zeta.txt", "a", "a-b", "\xc3\x96zet"}));
    EXPECT_EQ(out[2].type == DT_DIR || out[2].type == DT_UNKNOWN, true);
  }
}

TEST_F(DirTest, HoldsByIdentity) {
  EXPECT_TRUE(dirHolds(dir_.sub("root"), dir_.sub("root/a/b")));
  EXPECT_TRUE(dirHolds(dir_.sub("root-link"), dir_.sub("root/a/b")));
  EXPECT_TRUE(dirHolds(dir_.sub("root"), dir_.sub("root")));
  EXPECT_FALSE(dirHolds(dir_.sub("root/a/b"), dir_.sub("root")));
  EXPECT_FALSE(dirHolds(dir_.sub("root"), outside_.path()));
  EXPECT_FALSE(dirHolds(dir_.sub("missing"), dir_.sub("root")));
}

// The service reads for the folder's owner (uid 1000, groups 1000 and 50):
// a file of anyone else only when its mode lets the owner read it.
TEST(MayRead, OnlyWhatTheFoldersOwnerCouldRead) {
  const Reader deniz{1000, {1000, 50}};
  struct Case {
    const char* name;
    uid_t uid;
    gid_t gid;
    mode_t mode;
    bool want;
  } cases[] = {
      {"the owner's own, even 0000", 1000, 1000, 0, true},
      {"another user's 0600", 1001, 1001, 0600, false},
      {"another user's, readable by all", 1001, 1001, 0644, true},
      {"another user's, the owner's group may read", 1001, 50, 0640, true},
      {"another group may read", 1001, 51, 0640, false},
      {"in the group, the group may not though others may", 1001, 50, 0604, false},
      {"root's 0600", 0, 0, 0600, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct stat st {};
    st.st_uid = c.uid;
    st.st_gid = c.gid;
    st.st_mode = S_IFREG | c.mode;
    EXPECT_EQ(mayRead(&deniz, st), c.want);
    EXPECT_TRUE(mayRead(nullptr, st));  // no reader: the process's own rights decide
  }
  const Reader root{0, {0}};
  struct stat secret {};
  secret.st_uid = 1001;
  secret.st_mode = S_IFREG | 0600;
  EXPECT_TRUE(mayRead(&root, secret));  // a folder of root's: root reads everything
}

}  // namespace
}  // namespace kavra
