#include "sync/store/state_reader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sync/store/config_files.h"
#include "sync/store/config_json.h"
#include "testing/error_matchers.h"
#include "testing/state_reference.h"
#include "testing/tempdir.h"

namespace kavra {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Piece sizes that put the buffer's edges everywhere in a small document,
// and the size the files are read in.
constexpr size_t kPieces[] = {1, 2, 3, 7, 64, size_t{1} << 20};

FileState record(int64_t size, int64_t modTime, std::string_view md5) {
  FileState f;
  f.Size = size;
  f.ModTime = modTime;
  f.MD5 = Md5Sum::parse(md5);
  return f;
}

// Field by field, offsets of the times included (the text shows them).
void expectSame(const FolderState& got, const FolderState& want) {
  EXPECT_TRUE(got.Files == want.Files)
      << got.Files.size() << " records, want " << want.Files.size();
  EXPECT_EQ(got.Digest, want.Digest);
  EXPECT_EQ(got.Note, want.Note);
  EXPECT_EQ(got.Retry, want.Retry);
  EXPECT_EQ(got.SentAt, want.SentAt);
  EXPECT_EQ(got.SentAt.offset, want.SentAt.offset);
  EXPECT_EQ(got.LastRun, want.LastRun);
  EXPECT_EQ(got.LastRun.offset, want.LastRun.offset);
}

// The streamed reader, in every piece size, against the DOM reader; its
// summary, which only counts the records, against the records read.
void expectLikeReference(std::string_view text) {
  const FolderState want = decodeStateText(text);
  for (size_t piece : kPieces) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    expectSame(readStateText(text, piece), want);
    EXPECT_EQ(readStateSummaryText(text, piece), summaryOf(want));
  }
}

bool isEmpty(const FolderState& s) {
  return s.Files.empty() && s.Digest.empty() && s.Note.empty() && !s.Retry && s.SentAt.isZero() &&
         s.LastRun.isZero();
}

// A seeded state with the names and values that are hard to write and
// read: multi-byte UTF-8, quotes, backslashes, control characters, bytes
// that are not UTF-8, sizes and times over the whole int64 range.
FolderState generated(int count, uint32_t seed) {
  std::mt19937_64 rng(seed);
  const std::vector<std::string> parts = {
      "fatura", "Şubat",       "çek",         "ğüıöİ", "日本",     "😀",
      "a\"b",   "back\\slash", "tab\there",   "nl\nx", "\x01\x1f", "<&>",
      "\u2028", "bad\xff",     "cut\xe2\x82", "/",     " ",        ".csv"};
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  FolderState s;
  // Added unsorted and sorted once; a name drawn twice keeps its last record.
  while (static_cast<int>(s.Files.size()) < count) {
    for (int n = static_cast<int>(s.Files.size()); n < count; ++n) {
      std::string name = "d" + std::to_string(pick(50)) + "/";
      for (size_t k = 1 + pick(3); k > 0; --k) name += parts[pick(parts.size())];
      name += std::to_string(rng() % 1000000);
      int64_t size = static_cast<int64_t>(rng());
      if (pick(2) == 0) size = static_cast<int64_t>(rng() % 100000);
      const int64_t modTime = static_cast<int64_t>(rng());
      char md5[33];
      std::snprintf(md5, sizeof md5, "%016llx%016llx", static_cast<unsigned long long>(rng()),
                    static_cast<unsigned long long>(rng()));
      s.Files.add(name, record(size, modTime, pick(20) == 0 ? "" : md5));
    }
    s.Files.sortByPath();
  }
  s.Digest = "3f786850e387550fdab836ed7e6dc881de23001b";
  s.SentAt = Time::fromUnixNanos(1'709'636'829'123'456'789, 3 * 3600);
  s.Retry = true;
  s.Note = "Son gönderim \"yarım\" kaldı\\ \x7f";
  s.LastRun = Time::fromUnixNanos(1'709'636'830'000'000'001, -(7 * 3600 + 30 * 60));
  return s;
}

// A state file as the writer leaves it after one round: a byte that is not
// UTF-8 is written as \ufffd the first time and as U+FFFD itself after.
std::string writtenText(int count, uint32_t seed) {
  return encodeState(decodeStateText(encodeState(generated(count, seed))));
}

TEST(StateReader, GoldenFilesReadAndWriteBackByteForByte) {
  TempDir dir;
  for (const char* name : {"state_several.json", "state_empty.json"}) {
    SCOPED_TRACE(name);
    const std::string text = readFile(std::string(KAVRA_TESTDATA) + "/" + name);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(encodeState(decodeStateText(text)), text);
    for (size_t piece : kPieces) {
      SCOPED_TRACE(piece);
      EXPECT_EQ(encodeState(readStateText(text, piece)), text);
    }
    const std::string path = dir.sub(name);
    writeFile(path, text);
    EXPECT_EQ(encodeState(loadState(path)), text);
    EXPECT_EQ(loadStateSummary(path), summaryOf(loadState(path)));
  }
}

TEST(StateReader, LargeGeneratedStateReadsAndWritesBackByteForByte) {
  // The first text writes bytes that are not UTF-8 as \ufffd; once read,
  // they are U+FFFD and the text written from then on stays the same.
  const std::string first = encodeState(generated(100000, 17));
  const FolderState reference = decodeStateText(first);
  const std::string text = encodeState(reference);
  ASSERT_GT(text.size(), size_t{3} << 20);  // several pieces of the file reader
  expectSame(readStateText(first, 4093), reference);

  TempDir dir;
  const std::string path = dir.sub("state-big.json");
  ASSERT_OK(writeState(path, reference));
  ASSERT_TRUE(readFile(path) == text);  // not printed: megabytes
  const FolderState loaded = loadState(path);
  expectSame(loaded, reference);
  EXPECT_TRUE(encodeState(loaded) == text);
  const StateSummary summary = loadStateSummary(path);
  EXPECT_EQ(summary, summaryOf(reference));
  EXPECT_EQ(summary.Files, 100000);
}

// The summary counts the records of a table in the writer's order as it
// reads them; a table out of that order, or with a path twice, is counted
// as the records read from it, whatever the pieces.
TEST(StateReader, SummaryCountsEachPathOnce) {
  const struct {
    const char* text;
    int64_t files;
  } cases[] = {
      {R"({"files":{"a":{},"b":{},"c":{}},"note":"n","retry":true})", 3},
      {R"({"files":{"b":{},"a":{}}})", 2},
      {R"({"files":{"a":{},"b":{},"a":{}}})", 2},
      {R"({"files":{"a":{},"a":{}}})", 1},
      {R"({"files":{"a":{}},"files":{"b":{}}})", 2},
      {R"({"files":{"b":{}},"files":{"a":{},"b":{}}})", 2},
      {R"({"files":{"":{},"":{}}})", 1},
      {R"({"files":{"a":{}},"files":null})", 1},
      {R"({"files":{"a":{},"b":{}},"files":{"a":{})", 0},  // damaged: empty
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    for (size_t piece : kPieces) EXPECT_EQ(readStateSummaryText(c.text, piece).Files, c.files);
    const std::string path = dir.sub("state-s.json");
    writeFile(path, c.text);
    EXPECT_EQ(loadStateSummary(path), summaryOf(loadState(path)));
    EXPECT_EQ(loadStateSummary(path).Files, c.files);
  }
  EXPECT_EQ(loadStateSummary(dir.sub("missing.json")), StateSummary());
}

// Odd documents: each reads exactly as the DOM reader reads it, whatever
// the buffer's edges.
TEST(StateReader, OddDocumentsReadAsTheDomReaderReadsThem) {
  auto nest = [](const char* open, const char* close, int n, const char* inner) {
    std::string s = "{\"note\":\"n\",\"x\":";
    for (int i = 0; i < n; ++i) s += open;
    s += inner;
    for (int i = 0; i < n; ++i) s += close;
    return s + "}";
  };
  const std::string cases[] = {
      // Layout and white space.
      "{}",
      " \t\r\n{ } \n",
      "\xEF\xBB\xBF{}",
      "\f{}",
      "{}\f",
      "{}\v",
      "{\"note\":\"a\"}x",
      "{\"note\":\"a\"}{}",
      std::string("{\"note\":\"a\"}\0", 13),
      "{\"note\":\"a\",}",
      "{\"note\" \"a\"}",
      "{,\"note\":\"a\"}",
      "{\"note\":\"a\" \"retry\":true}",
      "{note:\"a\"}",
      "{'note':'a'}",
      "[{\"note\":\"a\"}]",
      "\"note\"",
      "   ",
      "{\"files\":{\"a\":{},}}",
      "{\"files\":{\"a\" {}}}",
      "{\"files\":{\"a\":{\"size\":1,}}}",
      "{\"files\":{\"a\":{\"size\"}}}",
      "{\"files\":{\"a\":[1,]}}",
      "{\"files\":{\"a\":[,1]}}",
      "{\"x\":[1 2]}",
      "{\"x\":{\"a\":1 \"b\":2}}",
      // Strings and escapes.
      R"({"note":"\"\\\/\b\f\n\r\t\u0041\u00e7\u20ac\ud83d\ude00\u0000"})",
      R"({"note":"\x"})",
      R"({"note":"\u12g4"})",
      R"({"note":"\u12"})",
      R"({"note":"\ud800"})",
      R"({"note":"\ud800x"})",
      R"({"note":"\ud800\u0041"})",
      R"({"note":"\ud800\ud800"})",
      R"({"note":"\udc00"})",
      R"({"note":"\udfff\ud800"})",
      R"({"note":"\uD83D\uDE00"})",
      R"({"note":"\u"})",
      "{\"note\":\"tab\there\"}",
      "{\"note\":\"nl\nx\"}",
      "{\"note\":\"del\x7f\"}",
      "{\"note\":\"\x1f\"}",
      "{\"note\":\"unterminated}",
      R"({"note":"\"})",
      R"({"fi\u006ces":{"a":{"si\u007ae":5}},"no\u0074e":"escaped keys"})",
      // Bytes that are not UTF-8, in values, keys and between tokens.
      "{\"note\":\"\xff\xfe\"}",
      "{\"note\":\"cut \xe2\x82\"}",
      "{\"note\":\"\xed\xa0\x80\"}",
      "{\"note\":\"\xc0\xaf over\"}",
      "{\"note\":\"\xf4\x90\x80\x80\"}",
      "{\"files\":{\"\xde.csv\":{}}}",
      "{\"note\":\"ok\" \xff}",
      "{\"note\":\"ok\",\"retry\":tru\xc3\xa9}",
      "{\"note\":\"ş\xe2\x82\xac\xf0\x9f\x98\x80\"}",
      "{\"note\":\"\\n\xc5\x9f\xe2\x82\xac\xf0\x9f\x98\x80\xe2\x82\\t\"}",
      // Numbers.
      R"({"files":{"a":{"size":0,"mod_time":-0}}})",
      R"({"files":{"a":{"size":-0.0}}})",
      R"({"files":{"a":{"size":01}}})",
      R"({"files":{"a":{"size":1.}}})",
      R"({"files":{"a":{"size":.5}}})",
      R"({"files":{"a":{"size":1.5,"mod_time":2}}})",
      R"({"files":{"a":{"size":1e2}}})",
      R"({"files":{"a":{"size":1E+2,"mod_time":1e-2}}})",
      R"({"files":{"a":{"size":1e400}}})",
      R"({"files":{"a":{"size":1e-400}}})",
      R"({"files":{"a":{"size":-}}})",
      R"({"files":{"a":{"size":+1}}})",
      R"({"files":{"a":{"size":9223372036854775807,"mod_time":-9223372036854775808}}})",
      R"({"files":{"a":{"size":9223372036854775808}}})",
      R"({"files":{"a":{"size":18446744073709551615}}})",
      R"({"files":{"a":{"size":18446744073709551616}}})",
      R"({"files":{"a":{"size":-9223372036854775809}}})",
      R"({"files":{"a":{"size":-9999999999999999999}}})",
      R"({"files":{"a":{"size":100000000000000000000}}})",
      R"({"files":{"a":{"size":0000}}})",
      R"({"files":{"a":{"size":1x}}})",
      R"({"files":{"a":{"size":1"2"}}})",
      R"({"files":{"a":{"size":0e99999999999999999999}}})",
      R"({"files":{"a":{"size":1e}}})",
      R"({"files":{"a":{"size":-01}}})",
      R"({"files":{"a":{"size":12345678901234567890123}}})",
      // Words.
      R"({"retry":true})",
      R"({"retry":false})",
      R"({"retry":null})",
      R"({"retry":truex})",
      R"({"retry":tru})",
      R"({"retry":True})",
      R"({"retry":nul})",
      R"({"retry":"true"})",
      R"({"retry":1})",
      // Types, nulls and repeated keys.
      R"({"files":null,"digest":null,"sent_at":null,"retry":null,"note":null,"last_run":null})",
      R"({"files":[],"digest":1,"sent_at":2,"retry":"x","note":{},"last_run":[]})",
      R"({"files":{"a":null,"b":3,"c":"x","d":[1,{"e":2}],"e":{"size":"1","mod_time":null,"md5":5}}})",
      R"({"files":{"a":{"size":1,"size":null,"size":"x","md5":"m","md5":7,"other":{"x":[1]}}}})",
      R"({"files":{"a":{"md5":"0cc175b9c0f1b6a831c399e269772661"},"b":{"md5":"0CC175B9C0F1B6A831C399E269772661"},)"
      R"("c":{"md5":"0cc175b9c0f1b6a831c399e26977266"},"d":{"md5":"0cc175b9c0f1b6a831c399e269772661","md5":null},)"
      R"("e":{"md5":"0cc175b9c0f1b6a831c399e269772661","md5":1},"f":{"md5":"\u0030cc175b9c0f1b6a831c399e269772661"},)"
      R"("g":{"md5":"0cc175b9c0f1b6a831c399e2697726610"},"h":{"md5":"0cc175b9c0f1b6a831c399e26977266g"}}})",
      R"({"files":{"b":{"size":1},"a":{"size":2},"b":{"size":3}},"files":{"c":{}, "a":{"mod_time":4}}})",
      R"({"files":{"a":{"size":1}},"files":null,"files":3})",
      R"({"note":"first","note":"second","note":3,"digest":"d","digest":"e"})",
      R"({"sent_at":"2024-03-05T14:07:09.123456789+03:00","last_run":"yesterday"})",
      R"({"sent_at":"2024-03-05T14:07:09Z","sent_at":"2024-13-05T14:07:09Z","last_run":"2024-03-05T11:07:09z"})",
      R"({"FILES":{"a":{}},"Note":"case","notes":"x","":"empty key"})",
      R"({"files":{"":{"size":1},"a":{"SIZE":2,"Md5":"x"}}})",
      // Nesting, near the limit and past it.
      nest("[", "]", 1022, ""),
      nest("[", "]", 1023, ""),
      nest("[", "]", 1024, ""),
      nest("[", "]", 1022, "1"),
      nest("[", "]", 1023, "1"),
      nest("{\"k\":", "}", 1022, "1"),
      nest("{\"k\":", "}", 1023, "1"),
      nest("{\"k\":", "}", 1022, "{}"),
      nest("[", "]", 5000, ""),
      nest("[", "]", 1022, "[ ]"),
      nest("[", "]", 1023, "{ }"),
      "{\"files\":{\"a\":" + std::string(1021, '[') + "1" + std::string(1021, ']') + "}}",
      "{\"files\":{\"a\":" + std::string(1022, '[') + "1" + std::string(1022, ']') + "}}",
      "{\"files\":{\"a\":{\"size\":" + std::string(1020, '[') + "1" + std::string(1020, ']') +
          "}}}",
      "{\"files\":{\"a\":{\"size\":" + std::string(1021, '[') + "1" + std::string(1021, ']') +
          "}}}",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(::testing::PrintToString(text.substr(0, 120)));
    expectLikeReference(text);
  }
}

// A small document cut after every byte: each prefix reads as the DOM reader
// reads it (empty, but for the whole document).
TEST(StateReader, EveryPrefixReadsAsTheDomReaderReadsIt) {
  const std::string text = encodeState(generated(4, 3));
  for (size_t n = 0; n <= text.size(); ++n) {
    SCOPED_TRACE(n);
    const std::string_view prefix(text.data(), n);
    expectLikeReference(prefix);
    if (n < text.size()) {
      EXPECT_TRUE(isEmpty(readStateText(prefix, 5)));
    }
  }
}

TEST(StateReader, LargeStateDamagedHalfWayReadsAsEmpty) {
  std::string text = "{\n  \"files\": {";
  char line[160];
  for (int i = 0; i < 60000; ++i) {
    std::snprintf(line, sizeof line,
                  "%s\n    \"d%03d/fatura-%07d.xml\": {\n      \"size\": %d,\n      \"mod_time\": "
                  "17000000000%08d,\n      \"md5\": \"%032x\"\n    }",
                  i == 0 ? "" : ",", i % 997, i, i, i, i);
    text += line;
  }
  text += "\n  },\n  \"note\": \"n\"\n}";
  ASSERT_GT(text.size(), size_t{8} << 20);  // many pieces of the file reader

  const size_t half = text.size() / 2;
  std::string stray = text;
  stray[half] = '\x01';  // inside a name, a value or between tokens
  std::string swapped = text;
  swapped[text.rfind('}', half)] = ']';
  TempDir dir;
  const std::string path = dir.sub("state-x.json");
  writeFile(path, text);
  ASSERT_EQ(loadState(path).Files.size(), 60000u);
  for (const std::string& damaged :
       {text.substr(0, half), stray, swapped, text + ",", text + "}"}) {
    writeFile(path, damaged);
    EXPECT_TRUE(isEmpty(loadState(path)));
    EXPECT_EQ(loadStateSummary(path), StateSummary());
  }
}

// The limit counts the bytes that come, whatever the file's size said.
TEST(StateReader, TextPastTheLimitOrAFailedReadIsEmpty) {
  const std::string text = writtenText(50, 9);
  struct Source : StateSource {
    std::string_view text;
    size_t failAt;
    ssize_t read(char* dst, size_t n) override {
      if (failAt == 0) {
        errno = EIO;
        return -1;
      }
      const size_t take = std::min({n, text.size(), failAt, size_t{100}});
      std::memcpy(dst, text.data(), take);
      text.remove_prefix(take);
      failAt -= take;
      return static_cast<ssize_t>(take);
    }
  };
  Source whole;
  whole.text = text;
  whole.failAt = SIZE_MAX;
  EXPECT_TRUE(encodeState(readStateStream(whole, text.size())) == text);

  Source over;
  over.text = text;
  over.failAt = SIZE_MAX;
  EXPECT_TRUE(isEmpty(readStateStream(over, text.size() - 1)));

  Source failing;
  failing.text = text;
  failing.failAt = text.size() - 10;
  EXPECT_TRUE(isEmpty(readStateStream(failing, SIZE_MAX)));
}

}  // namespace
}  // namespace kavra
