#include "sync/store/history.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <string>
#include <vector>

#include "testing/error_matchers.h"
#include "testing/tempdir.h"

namespace kavra {
namespace {

using testing::TempDir;

Delivery delivery(int i) {
  return {Time::fromUnixNanos((1'700'000'000LL + i) * 1'000'000'000LL),
          "Banka/ekstre-" + std::to_string(i) + ".pdf",
          1000 + i,
          "2025-03-01T09:00:00Z",
          "0123456789abcdef0123456789abcdef",
          "https://kavra.example",
          250,
          1};
}

TEST(History, RecordsReadBackOwnerOnlyAndTornLinesAreSkipped) {
  TempDir dir;
  const std::string cfg = dir.sub("cfg/desktop.json");
  {
    HistoryWriter w(cfg, "f1");
    ASSERT_OK(w.add(delivery(1)));
    ASSERT_OK(w.add(
        PassRecord{Time::fromUnixNanos(1'700'000'100'000'000'000LL), 3, 2, 1, "Kavra 500 döndü"}));
  }
  struct stat st {};
  ASSERT_EQ(::stat(folderFilePath(cfg, kHistoryFile, "f1").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A process that ended while writing leaves part of a line; a hand edit
  // leaves a line that is not a record.
  const std::string file = folderFilePath(cfg, kHistoryFile, "f1");
  testing::writeFile(file,
                     testing::readFile(file) + "not json\n{\"kind\":\"upload\",\"path\":\"ya");

  History h = readHistory(cfg, "f1");
  ASSERT_EQ(h.deliveries.size(), 1u);
  EXPECT_EQ(h.deliveries[0].path, "Banka/ekstre-1.pdf");
  EXPECT_EQ(h.deliveries[0].size, 1001);
  EXPECT_EQ(h.deliveries[0].md5, "0123456789abcdef0123456789abcdef");
  ASSERT_EQ(h.passes.size(), 1u);
  EXPECT_EQ(h.passes[0].error, "Kavra 500 döndü");
  EXPECT_EQ(h.since, delivery(1).finished);

  ASSERT_OK(removeFolderFile(cfg, kHistoryFile, "f1"));
  EXPECT_TRUE(readHistory(cfg, "f1").deliveries.empty());
}

// A write cut short by a full disk (here a file size limit, as the disk
// being full mid-line) leaves part of a line; the next record starts a line
// of its own and is read back. A file as writers before that left it (the
// next record glued to the torn part) gives that record back too.
TEST(History, ARecordAfterAWriteCutShortIsKept) {
  TempDir dir;
  const std::string cfg = dir.sub("desktop.json");
  const std::string file = folderFilePath(cfg, kHistoryFile, "f1");
  {
    HistoryWriter w(cfg, "f1");
    ASSERT_OK(w.add(delivery(1)));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(st.st_size) + 20;
    auto* before = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
    const Error cut = w.add(delivery(2));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, before);
    EXPECT_TRUE(cut);
    ASSERT_NE(testing::readFile(file).back(), '\n');  // part of a line left

    ASSERT_OK(w.add(delivery(3)));
  }
  {
    HistoryWriter other(cfg, "f1");  // another process, after a cut write of its own
    testing::writeFile(file, testing::readFile(file) + "{\"kind\":\"upload\",\"fin");
    ASSERT_OK(other.add(delivery(4)));
  }
  std::vector<std::string> paths;
  for (const Delivery& d : readHistory(cfg, "f1").deliveries) paths.push_back(d.path);
  EXPECT_EQ(paths,
            (std::vector<std::string>{delivery(1).path, delivery(3).path, delivery(4).path}));

  // As an older writer left it: a record glued to the torn part.
  std::string glued = testing::readFile(file);
  testing::writeFile(file, "{\"kind\":\"upload\",\"pa" + glued);
  EXPECT_EQ(readHistory(cfg, "f1").deliveries.size(), 3u);
  glued.pop_back();  // the record's own break: the glued one is being written
  testing::writeFile(file, glued);
  EXPECT_EQ(readHistory(cfg, "f1").deliveries.size(), 2u);
}

TEST(History, AFullFileBecomesTheOlderGenerationAndTheOldestGo) {
  TempDir dir;
  const std::string cfg = dir.sub("desktop.json");
  HistoryWriter w(cfg, "f1");
  int written = 0;
  // Two rotations: the first generation's records are gone, the newest kept.
  int rotations = 0;
  ino_t older = 0;
  struct stat st {};
  while (rotations < 2) {
    ASSERT_OK(w.add(delivery(written++)));
    if (::stat(folderFilePath(cfg, kOlderHistoryFile, "f1").c_str(), &st) == 0 &&
        st.st_ino != older) {
      older = st.st_ino;
      ++rotations;
    }
  }
  for (int i = 0; i < 100; ++i) ASSERT_OK(w.add(delivery(written++)));
  History h = readHistory(cfg, "f1");
  ASSERT_FALSE(h.deliveries.empty());
  EXPECT_LT(h.deliveries.size(), static_cast<size_t>(written));
  EXPECT_EQ(h.deliveries.back().path, delivery(written - 1).path);
  EXPECT_NE(h.deliveries.front().path, delivery(0).path);
  EXPECT_EQ(h.since, h.deliveries.front().finished);
  // Oldest first across the two files.
  for (size_t i = 1; i < h.deliveries.size(); ++i) {
    EXPECT_LT(h.deliveries[i - 1].finished.sec, h.deliveries[i].finished.sec);
  }
}

}  // namespace
}  // namespace kavra
