#include "sync/store/config_files.h"

#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "sync/store/state_writer.h"
#include "testing/error_matchers.h"
#include "testing/scoped.h"
#include "testing/tempdir.h"

namespace kavra {
namespace {

using testing::HasError;
using testing::ScopedEnv;
using testing::ScopedUmask;

using testing::modeOf;
using testing::namesIn;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

std::string golden(const std::string& name) {
  std::string data = readFile(std::string(KAVRA_TESTDATA) + "/" + name);
  EXPECT_FALSE(data.empty()) << "missing golden file " << name;
  return data;
}

Time at(const char* rfc3339) {
  auto t = parseRFC3339(rfc3339);
  EXPECT_OK(t.err) << rfc3339;
  return t.value;
}

// Sets an environment variable for one scope; nullptr unsets it.
Folder folderOne() {
  return {"0f8fad5b-d9cb-469f-a165-70867728950e",
          "/Users/ayşe/Muhasebe & Mizan",
          "Muhasebe & Mizan",
          "https://kavra.app",
          "tok-1",
          "Örnek <A.Ş.> \"Ltd\"",
          false};
}

Folder folderA() {
  return {
      "11111111-2222-4333-8444-555555555555", "/data/a", "a", "https://kavra.app", "t1", "A", true};
}

Folder folderB() {
  return {"66666666-7777-4888-9999-aaaaaaaaaaaa",
          "/data/b",
          "b",
          "http://localhost:8080",
          "t2",
          "",
          false};
}

FolderState severalFiles() {
  FolderState s;
  // Inserted in the order a scan might find them; the file keeps byte order.
  s.Files["çek/Şubat.pdf"] = {5, 1, Md5Sum::parse("8277e0910d750195b448797616e091ad")};
  s.Files["a/b.csv"] = {INT64_MAX, 1'700'000'000'000'000'000,
                        Md5Sum::parse("92eb5ffee6ae2fec3ad71c777531578f")};
  s.Files["z <x>.xlsx"] = {3, 0, Md5Sum::parse("4a8a08f09d37b73795649038408b5f33")};
  s.Files["a.csv"] = {12, 1'709'636'829'123'456'789,
                      Md5Sum::parse("0cc175b9c0f1b6a831c399e269772661")};
  s.Files["B.txt"] = {0, -1, Md5Sum::parse("d41d8cd98f00b204e9800998ecf8427e")};
  s.Digest = "3f786850e387550fdab836ed7e6dc881de23001b";
  s.SentAt = at("2024-03-05T14:07:09.123+03:00");
  s.Retry = true;
  s.Note = "Bekleyen 2 dosya & onay";
  s.LastRun = at("2024-03-05T11:07:10Z");
  return s;
}

void expectSameState(const FolderState& got, const FolderState& want) {
  EXPECT_EQ(got.Files, want.Files);
  EXPECT_EQ(got.Digest, want.Digest);
  EXPECT_EQ(got.SentAt, want.SentAt);
  EXPECT_EQ(got.SentAt.offset, want.SentAt.offset);
  EXPECT_EQ(got.Retry, want.Retry);
  EXPECT_EQ(got.Note, want.Note);
  EXPECT_EQ(got.LastRun, want.LastRun);
  EXPECT_EQ(got.LastRun.offset, want.LastRun.offset);
}

// --- The file layout, byte for byte ---------------------------------------

TEST(ConfigFile, IsWrittenInTheExactLayout) {
  Config one;
  one.Server = "https://kavra.app";
  one.Autostart = true;
  one.upsert(folderOne());

  Config serverOnly;
  serverOnly.Server = "https://kavra.example";

  Config allRemoved;
  allRemoved.Server = "https://kavra.example";
  allRemoved.Autostart = false;
  allRemoved.upsert(folderA());
  allRemoved.Folders->clear();

  Config revoked;
  revoked.upsert(folderA());
  revoked.upsert(folderB());

  struct Case {
    const char* name;
    const Config& config;
  };
  const Case cases[] = {
      {"config_one_folder.json", one},
      {"config_server_only.json", serverOnly},
      {"config_all_removed.json", allRemoved},
      {"config_revoked.json", revoked},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.sub(c.name);
    ASSERT_OK(c.config.save(path));
    EXPECT_EQ(readFile(path), golden(c.name));

    auto back = loadConfig(path);
    ASSERT_OK(back.err);
    EXPECT_EQ(back.value.Server, c.config.Server);
    EXPECT_EQ(back.value.Autostart, c.config.Autostart);
    EXPECT_EQ(back.value.Folders, c.config.Folders);
    EXPECT_EQ(encodeConfig(back.value), golden(c.name));
  }
}

TEST(ConfigFile, AutostartIsWrittenOnlyOnceChosen) {
  Config c;
  EXPECT_EQ(encodeConfig(c), "{\n  \"folders\": null\n}");
  c.Autostart = false;
  EXPECT_EQ(encodeConfig(c), "{\n  \"autostart\": false,\n  \"folders\": null\n}");
  c.Autostart = true;
  EXPECT_EQ(encodeConfig(c), "{\n  \"autostart\": true,\n  \"folders\": null\n}");
}

TEST(ConfigFile, RevokedIsGoneWhenTheFolderIsConnectedAgain) {
  Config c;
  c.upsert(folderA());
  EXPECT_NE(encodeConfig(c).find("\"revoked\": true"), std::string::npos);
  Folder again = folderA();
  again.Revoked = false;
  again.Token = "t9";
  c.upsert(again);
  EXPECT_EQ(encodeConfig(c).find("revoked"), std::string::npos);
}

TEST(StateFile, IsWrittenInTheExactLayout) {
  TempDir dir;
  struct Case {
    const char* name;
    FolderState state;
  };
  const Case cases[] = {
      {"state_several.json", severalFiles()},
      {"state_empty.json", FolderState{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.sub(c.name);
    ASSERT_OK(writeState(path, c.state));
    EXPECT_EQ(readFile(path), golden(c.name));
    expectSameState(loadState(path), c.state);
  }
}

// A table far larger than one written piece: the layout carries on across
// the pieces exactly, and the file reads back whole.
TEST(StateFile, LargeTableKeepsItsLayoutAcrossPieces) {
  FolderState s;
  std::string want = "{\n  \"files\": {";
  char rel[32];
  for (int i = 0; i < 20000; ++i) {
    std::snprintf(rel, sizeof rel, "d%02d/f%06d.csv", i % 97, i);
    s.Files.add(rel, {i, 1'700'000'000'000'000'000 + i,
                      Md5Sum::parse(std::string(32, "0123456789abcdef"[i % 16]))});
  }
  s.Files.sortByPath();
  for (const auto& [rel, f] : s.Files) {
    want += std::string(want.back() == '{' ? "" : ",") + "\n    \"" + std::string(rel) +
            "\": {\n      \"size\": " + std::to_string(f.Size) +
            ",\n      \"mod_time\": " + std::to_string(f.ModTime) + ",\n      \"md5\": \"" +
            f.MD5.hex() + "\"\n    }";
  }
  want +=
      "\n  },\n  \"digest\": \"\",\n  \"sent_at\": \"0001-01-01T00:00:00Z\",\n  \"retry\": "
      "false,\n  \"note\": \"\",\n  \"last_run\": \"0001-01-01T00:00:00Z\"\n}";
  ASSERT_GT(want.size(), 2u << 20);

  TempDir dir;
  const std::string path = dir.sub("state-big.json");
  ASSERT_OK(writeState(path, s));
  EXPECT_TRUE(readFile(path) == want);  // not printed: megabytes
  EXPECT_TRUE(encodeState(s) == want);
  EXPECT_EQ(loadState(path).Files, s.Files);
}

// The text in its two parts: the table through the closing brace of
// "files", then the rest, which another table leaves as it is.
TEST(StateFile, SplitsIntoTheTableAndTheRest) {
  for (const FolderState& s : {severalFiles(), FolderState{}}) {
    std::string table, rest;
    int restPieces = 0;
    ASSERT_OK(encodeState(
        s,
        [&](std::string_view piece) {
          table.append(piece);
          return Error();
        },
        [&](std::string_view piece) {
          rest.append(piece);
          ++restPieces;
          return Error();
        }));
    EXPECT_EQ(table + rest, encodeState(s));
    EXPECT_EQ(restPieces, 1);
    EXPECT_TRUE(table.ends_with(s.Files.empty() ? "\"files\": {}" : "\n  }")) << table;
    EXPECT_TRUE(rest.starts_with(",\n  \"digest\": ")) << rest;
    EXPECT_EQ(encodeStateRest(s), rest);
    FolderState other = s;
    other.Files = {{"z.csv", {}}};
    EXPECT_EQ(encodeStateRest(other), rest);
  }
}

// --- Reading the configuration ---------------------------------------------

// Our writes in the configuration folder sweep it of what killed writes
// left (a configuration's temporary holds tokens); the sweep is theirs alone.
TEST(WriteOwnFile, SweepsTheConfigurationFolderOfOldTemporaries) {
  TempDir dir;
  const std::string config = dir.sub("Kavra/desktop.json");
  const std::string leftover = dir.sub("Kavra/desktop.json.tmp-AAAAAA");
  writeFile(leftover, "{\"token\": \"t\"}");
  testing::setModTime(leftover, (static_cast<long long>(::time(nullptr)) - 3600) * 1'000'000'000LL);
  ASSERT_OK(writeFolderFile(config, kSkippedFile, "f1", "{}"));
  EXPECT_EQ(namesIn(dir.sub("Kavra")), std::vector<std::string>{"skipped-f1.json"});
}

TEST(LoadConfig, MissingFileIsAnEmptyRecordAndCreatesNothing) {
  TempDir dir;
  auto c = loadConfig(dir.sub("Kavra/desktop.json"));
  ASSERT_OK(c.err);
  EXPECT_TRUE(c.value.Server.empty());
  EXPECT_FALSE(c.value.Autostart.has_value());
  EXPECT_FALSE(c.value.Folders.has_value());
  EXPECT_TRUE(c.value.folders().empty());
  EXPECT_TRUE(namesIn(dir.path()).empty());
}

TEST(LoadConfig, NullsLeaveZeroValuesAndUnknownKeysAreIgnored) {
  TempDir dir;
  std::string path = dir.sub("desktop.json");
  writeFile(path, R"({"server": null, "autostart": null, "folders": null, "extra": {"x": [1]}})");
  auto c = loadConfig(path);
  ASSERT_OK(c.err);
  EXPECT_TRUE(c.value.Server.empty());
  EXPECT_FALSE(c.value.Autostart.has_value());
  EXPECT_FALSE(c.value.Folders.has_value());

  writeFile(path, "null");
  ASSERT_OK(loadConfig(path).err);

  writeFile(path,
            R"({"server":"https://s","hand":"written","folders":[{"id":"i","path":"/p","x":1,)"
            R"("name":"p","server":"https://s","token":"t","company":"c","revoked":false}]})");
  c = loadConfig(path);
  ASSERT_OK(c.err);
  ASSERT_EQ(c.value.folders().size(), 1u);
  EXPECT_EQ(c.value.folders()[0].Path, "/p");
  ASSERT_OK(c.value.save(path));
  EXPECT_EQ(readFile(path).find("hand"), std::string::npos);
  EXPECT_EQ(readFile(path).find("\"x\""), std::string::npos);
  EXPECT_EQ(readFile(path).find("revoked"), std::string::npos);
}

TEST(LoadConfig, DamagedFileIsAnErrorAndIsNeverWrittenOver) {
  const char* cases[] = {
      "",
      "   \n",
      "{",
      "{\"folders\": [",
      "not json",
      "[]",
      "\"text\"",
      R"({"server": 5})",
      R"({"autostart": "yes"})",
      R"({"folders": {}})",
      R"({"folders": [1]})",
      R"({"folders": [{"id": 7}]})",
      R"({"folders": [{"revoked": "true"}]})",
  };
  TempDir dir;
  std::string path = dir.sub("desktop.json");
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    writeFile(path, text);
    auto c = loadConfig(path);
    EXPECT_TRUE(c.err);
    EXPECT_EQ(readFile(path), text);
  }
  writeFile(path, "");
  EXPECT_THAT(loadConfig(path).err.text(),
              ::testing::StartsWith("ayar dosyası bozuk: " + path + ", satır 1 okunamadı. "));
  // The line where reading stopped is named.
  writeFile(path,
            "{\n  \"server\": \"https://kavra.app\",\n  \"folders\": [\n    {\"id\": }\n  ]\n}");
  EXPECT_THAT(loadConfig(path), HasError(path + ", satır 4 okunamadı"));
}

TEST(LoadConfig, UnreadableFileIsTheReadError) {
  TempDir dir;
  std::string sub = dir.sub("adir");
  ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
  auto c = loadConfig(sub);
  ASSERT_TRUE(c.err);
  EXPECT_EQ(c.err.text(), "read " + sub + ": is a directory");

  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  std::string path = dir.sub("desktop.json");
  writeFile(path, "{}");
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  c = loadConfig(path);
  ASSERT_TRUE(c.err);
  EXPECT_EQ(c.err.text(),
            "ayar dosyası için izin yok: bu kullanıcı onu okuyamıyor ya da yazamıyor. Dosya "
            "izinlerini denetleyin (ayrıntı: open " +
                path + ": permission denied)");
}

// A file of `size` bytes that holds no data blocks: a whole file as far as
// its length goes, yet it takes no room on the disk.
void makeSparse(const std::string& path, off_t size, const std::string& start = "") {
  writeFile(path, start);
  ASSERT_EQ(::truncate(path.c_str(), size), 0);
}

// A file too long to be a configuration is refused before it is read, with
// the error of a file that cannot be read; one just under the limit is read.
TEST(LoadConfig, FileBeyondTheSizeLimitIsTheReadError) {
  TempDir dir;
  std::string path = dir.sub("desktop.json");
  makeSparse(path, off_t{8} << 30, "{\"folders\": [");
  auto c = loadConfig(path);
  ASSERT_TRUE(c.err);
  EXPECT_EQ(c.err.text(), "read " + path + ": file too large");
  EXPECT_EQ(std::filesystem::file_size(path), uintmax_t{8} << 30);

  // Spaces after the object are JSON too: at the limit the file still reads.
  writeFile(path, "{}" + std::string(kMaxConfigBytes - 2, ' '));
  EXPECT_OK(loadConfig(path).err);
  writeFile(path, "{}" + std::string(kMaxConfigBytes - 1, ' '));
  EXPECT_EQ(loadConfig(path).err.text(), "read " + path + ": file too large");
}

// Invalid UTF-8 in a stored text reads as U+FFFD, one for each bad byte,
// as the writer writes it; the file is otherwise read as usual.
TEST(LoadConfig, InvalidUTF8ReadsAsReplacementCharacters) {
  TempDir dir;
  std::string path = dir.sub("desktop.json");
  writeFile(path,
            "{\"folders\": [{\"id\": \"f\", \"company\": \"Ayd\xden \xff\xfe A.\xc5\x9e.\"}]}");
  auto c = loadConfig(path);
  ASSERT_OK(c.err);
  ASSERT_EQ(c.value.folders().size(), 1u);
  EXPECT_EQ(c.value.folders()[0].Company, "Ayd\uFFFDn \uFFFD\uFFFD A.Ş.");
  // Outside a string a bad byte is no JSON, as before.
  writeFile(path, "{\"folders\": [\xde]}");
  EXPECT_TRUE(loadConfig(path).err);
}

// --- Reading state ----------------------------------------------------------

TEST(LoadState, FileBeyondTheSizeLimitIsAnEmptyState) {
  TempDir dir;
  std::string path = dir.sub("state-x.json");
  makeSparse(path, off_t{4} << 30, "{\"files\": {\"a\": {\"size\": 1}}, \"note\": \"n\"");
  FolderState s = loadState(path);
  EXPECT_TRUE(s.Files.empty());
  EXPECT_TRUE(s.Note.empty());
  EXPECT_TRUE(s.LastRun.isZero());
}

TEST(LoadState, InvalidUTF8ReadsAsReplacementCharacters) {
  TempDir dir;
  std::string path = dir.sub("state-x.json");
  writeFile(path,
            "{\"files\": {\"eski\xde.csv\": {\"size\": 3, \"md5\": \"m\"}}, "
            "\"note\": \"Not: \xde\xde ı\"}");
  FolderState s = loadState(path);
  EXPECT_EQ(s.Note, "Not: \uFFFD\uFFFD ı");
  ASSERT_EQ(s.Files.size(), 1u);
  EXPECT_EQ(s.Files.begin()->first, "eski\uFFFD.csv");
  EXPECT_EQ(s.Files.begin()->second.Size, 3);
}

TEST(LoadState, MissingOrDamagedFileIsAnEmptyState) {
  const char* cases[] = {
      "",
      "{",
      "[]",
      "42",
      "null",
      "{\"files\": null}",
      "{\"files\": []}",
      // Truncated in the middle of a write by someone else's tool.
      "{\n  \"files\": {\n    \"a.csv\": {\n      \"size\": 12,\n      \"mod_ti",
  };
  TempDir dir;
  std::string path = dir.sub("state-x.json");
  FolderState missing = loadState(path);
  EXPECT_TRUE(missing.Files.empty());
  EXPECT_TRUE(missing.LastRun.isZero());
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    writeFile(path, text);
    FolderState s = loadState(path);
    EXPECT_TRUE(s.Files.empty());
    EXPECT_TRUE(s.Digest.empty());
    EXPECT_TRUE(s.SentAt.isZero());
    EXPECT_TRUE(s.LastRun.isZero());
    EXPECT_FALSE(s.Retry);
  }
}

TEST(LoadState, WrongTypedFieldIsLeftEmptyWhileTheOthersAreTaken) {
  TempDir dir;
  std::string path = dir.sub("state-x.json");
  writeFile(path, R"({
    "files": {"a": {"size": "big", "mod_time": 5, "md5": "m"}, "b": {"size": 2}, "c": 3},
    "digest": 17,
    "sent_at": "yesterday",
    "retry": true,
    "note": "not",
    "last_run": "2024-01-02T03:04:05.5-07:30",
    "unknown": [1, 2]
  })");
  FolderState s = loadState(path);
  ASSERT_EQ(s.Files.size(), 3u);
  EXPECT_EQ(s.Files["a"], (FileState{0, 5, {}}));
  EXPECT_EQ(s.Files["b"], (FileState{2, 0, {}}));
  EXPECT_EQ(s.Files["c"], FileState{});
  EXPECT_EQ(s.Digest, "");
  EXPECT_TRUE(s.SentAt.isZero());
  EXPECT_TRUE(s.Retry);
  EXPECT_EQ(s.Note, "not");
  EXPECT_EQ(s.LastRun, at("2024-01-02T10:34:05.5Z"));
  EXPECT_EQ(s.LastRun.offset, -(7 * 3600 + 30 * 60));

  writeFile(path, R"({"files": "nope", "note": "kept", "sent_at": 5, "last_run": null})");
  s = loadState(path);
  EXPECT_TRUE(s.Files.empty());
  EXPECT_EQ(s.Note, "kept");
  EXPECT_TRUE(s.SentAt.isZero());
  EXPECT_TRUE(s.LastRun.isZero());
}

// Only the form this program writes is a known sum; any other text makes the
// file be hashed again, and the true sum is written at the next pass.
TEST(LoadState, OnlyLowerCaseHexOfFullLengthIsAKnownMD5) {
  TempDir dir;
  std::string path = dir.sub("state-x.json");
  const std::string good = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string text;
    bool known;
  };
  const Case cases[] = {
      {good, true},
      {"ffffffffffffffffffffffffffffffff", true},
      {"", false},
      {good.substr(1), false},
      {good + "0", false},
      {"0123456789ABCDEF0123456789abcdef", false},
      {"0123456789abcdef0123456789abcdeg", false},
      {"0123456789abcdef 123456789abcdef", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    writeFile(path,
              "{\"files\": {\"a\": {\"size\": 1, \"mod_time\": 2, \"md5\": \"" + c.text + "\"}}}");
    FolderState s = loadState(path);
    ASSERT_EQ(s.Files.size(), 1u);
    EXPECT_EQ(s.Files["a"].MD5.known, c.known);
    EXPECT_EQ(s.Files["a"].MD5.hex(), c.known ? c.text : "");
  }
}

TEST(LoadState, TimesInAnyOffsetAreTheSameInstant) {
  TempDir dir;
  std::string path = dir.sub("state-x.json");
  for (const char* t : {"2024-03-05T14:07:09+03:00", "2024-03-05T11:07:09Z", "2024-03-05T11:07:09z",
                        "2024-03-05T06:07:09-05:00", "2024-03-05T11:07:09.000+00:00"}) {
    SCOPED_TRACE(t);
    writeFile(path, std::string(R"({"sent_at": ")") + t + "\"}");
    EXPECT_EQ(loadState(path).SentAt, at("2024-03-05T11:07:09Z"));
  }
}

// --- Places -----------------------------------------------------------------

TEST(StatePath, LiesBesideTheConfigurationAndIsCleaned) {
  struct Case {
    const char* config;
    const char* want;
  };
  const Case cases[] = {
      {"/home/u/.config/Kavra/desktop.json", "/home/u/.config/Kavra/state-ID.json"},
      {".kavra-desktop.json", "state-ID.json"},
      {"desktop.json", "state-ID.json"},
      {"./conf/desktop.json", "conf/state-ID.json"},
      {"/a//b/../c/desktop.json", "/a/c/state-ID.json"},
      {"/desktop.json", "/state-ID.json"},
      {"", "state-ID.json"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(statePath(c.config, "ID"), c.want) << c.config;
  }
}

TEST(DefaultConfigPath, FollowsXdgThenHomeThenTheWorkingDirectory) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* want;
  };
  const Case cases[] = {
      {"/x/conf", "/home/u", "/x/conf/Kavra/desktop.json"},
      {"/x/conf/", "/home/u", "/x/conf/Kavra/desktop.json"},
      {nullptr, "/home/u", "/home/u/.config/Kavra/desktop.json"},
      {"", "/home/u/", "/home/u/.config/Kavra/desktop.json"},
      {"relative/conf", "/home/u", "/home/u/.config/Kavra/desktop.json"},
      {nullptr, "", ".kavra-desktop.json"},
      {nullptr, nullptr, ".kavra-desktop.json"},
      {"relative", nullptr, ".kavra-desktop.json"},
      {"/x", "", "/x/Kavra/desktop.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " " + (c.home ? c.home : "(unset)"));
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(defaultConfigPath(), c.want);
  }
}

// --- Reading ----------------------------------------------------------------

TEST(ReadWholeFile, ReadsPastAnUnknownLengthAndKeepsParserPadding) {
  TempDir dir;
  const std::string big(300'001, 'q');
  writeFile(dir.sub("big"), big);
  struct Case {
    std::string path;
    std::string want;  // empty: only a known beginning
  };
  const Case cases[] = {
      {dir.sub("big"), big},
      {"/proc/self/status", ""},  // a length of 0 in stat, yet a whole page to read
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = readWholeFile(c.path);
    ASSERT_OK(got.err);
    if (c.want.empty()) {
      EXPECT_EQ(got.value.rfind("Name:", 0), 0u);
      EXPECT_GT(got.value.size(), 200u);
    } else {
      EXPECT_TRUE(got.value == c.want) << got.value.size();
    }
    EXPECT_GE(got.value.capacity() - got.value.size(), 64u);
  }
}

}  // namespace
}  // namespace kavra
