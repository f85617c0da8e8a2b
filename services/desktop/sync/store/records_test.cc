/*
 * Checks that upserting keeps one entry per path, in order of first insertion, and that lookups by
 * path and identifier are exact.
 */
#include "sync/store/records.h"

#include <gtest/gtest.h>

namespace kavra {
namespace {

Folder folder(const std::string& id, const std::string& path, const std::string& token) {
  Folder f;
  f.ID = id;
  f.Path = path;
  // The name is what follows the last slash: in "/data/a" that slash is at 5, so substr(6) gives
  // "a".
  f.Name = path.substr(path.rfind('/') + 1);
  f.Token = token;
  return f;
}

TEST(Config, UpsertReplacesInPlaceOrAppends) {
  const Folder a = folder("11111111-2222-4333-8444-555555555555", "/data/a", "t1");
  const Folder b = folder("66666666-7777-4888-9999-aaaaaaaaaaaa", "/data/b", "t2");
  Config c;
  EXPECT_FALSE(c.find("/data/a"));
  c.upsert(a);
  c.upsert(b);
  Folder a2 = a;
  a2.Token = "new";
  a2.Revoked = true;
  // Same path as a, so entry 0 changes and the size stays 2.
  c.upsert(a2);
  ASSERT_EQ(c.folders().size(), 2u);
  EXPECT_EQ(c.folders()[0], a2);
  EXPECT_EQ(c.folders()[1], b);
  // Paths and identifiers match byte for byte.
  EXPECT_EQ(c.find("/data/b"), b);
  EXPECT_FALSE(c.find("/data/B"));
  EXPECT_FALSE(c.find("/data/b/"));
  EXPECT_EQ(c.findByID(b.ID), b);
  EXPECT_FALSE(c.findByID("nope"));
}

}  // namespace
}  // namespace kavra
