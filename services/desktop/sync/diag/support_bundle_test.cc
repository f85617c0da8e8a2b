#include "sync/diag/support_bundle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "sync/store/config_files.h"
#include "sync/store/our_files.h"
#include "sync/store/prefs.h"
#include "sync/store/proxy_auth.h"
#include "testing/error_matchers.h"
#include "testing/tempdir.h"

namespace kavra {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Our log lines: a name is replaced where the format puts one, whatever it
// is (a word of our own texts, two letters, a folder removed long ago); the
// fixed words and numbers stay, and the rest is free text.
TEST(Pseudonyms, LogLinesHideNamesByTheirPlaceAndKeepOurWords) {
  const Pseudonyms p("anahtar");
  const std::string eski = p.folderName("Eski Klasör");
  struct Case {
    std::string message, code, want;
  } cases[] = {
      {"dosya: 5 dosya istendi, 4 gönderildi, 1 gönderilemedi", "",
       p.folderName("dosya") + ": 5 dosya istendi, 4 gönderildi, 1 gönderilemedi"},
      {"Eski Klasör · Banka/ab: Kavra 500 döndü", "",
       eski + " · " + p.path("Banka") + "/" + p.path("ab") + ": Kavra 500 döndü"},
      {"Eski Klasör · istendi.pdf: dosya gönderilirken değişti", "upload-failed",
       eski + " · " + p.path("istendi.pdf") + ": dosya gönderilirken değişti"},
      {"Eski Klasör: klasör okunamadı: open /home/ali/Eski Klasör/x y.pdf: permission denied", "",
       eski + ": klasör okunamadı: open /home/" + p.path("ali") + "/" + p.path("Eski Klasör") +
           "/" + p.path("x y.pdf") + ": permission denied"},
      {"ab: başka bir işlem bu klasörü şu anda eşitliyor; sonraki tura bırakıldı", "",
       p.folderName("ab") +
           ": başka bir işlem bu klasörü şu anda eşitliyor; sonraki tura bırakıldı"},
      {"ayar dosyası okunamadı: open /tmp/Gizli/desktop.json: no such file", "pass-failed",
       "ayar dosyası okunamadı: open /tmp/" + p.path("Gizli") + "/desktop.json: no such file"},
      {"eşitleme sürdürülüyor", "", "eşitleme sürdürülüyor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(p.logMessage(c.message, c.code), c.want);
  }
  EXPECT_THAT(p.folderName("dosya"), ::testing::MatchesRegex("klasor-[0-9a-f]{8}"));
  EXPECT_THAT(p.path("Mart.pdf"), ::testing::MatchesRegex("ad-[0-9a-f]{8}\\.pdf"));
  EXPECT_NE(Pseudonyms("başka").path("Mart.pdf"), p.path("Mart.pdf"));
}

// Free text: known names replaced as whole words in one pass (their JSON
// and log forms too); a single-word name, which may be one of our words,
// hides the whole text rather than be replaced in it; names learnt from a
// log line's places count too.
TEST(Pseudonyms, FreeTextReplacesKnownNamesAndHidesWhatCouldBeOurWords) {
  Pseudonyms p("anahtar");
  p.learnPath("Banka Öztürk/Mart \"son\".pdf");
  p.learnName("Öztürk Ltd", "sirket");
  p.learnPath("dosya");
  p.learnLogMessage("Raporlar Kaya · Teklif 7.docx: Kavra 500 döndü");
  const std::string mart = p.path("Mart \"son\".pdf");
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Banka Öztürk/Mart \"son\".pdf yüklenemedi",
       p.path("Banka Öztürk/Mart \"son\".pdf") + " yüklenemedi"},
      {"{\"p\":\"Mart \\\"son\\\".pdf\"}", "{\"p\":\"" + mart + "\"}"},
      {"Öztürk Ltd: Öztürk Ltd2 BankaX", p.company("Öztürk Ltd") + ": Öztürk Ltd2 BankaX"},
      {"Raporlar Kaya klasöründe Teklif 7.docx",
       p.folderName("Raporlar Kaya") + " klasöründe " + p.path("Teklif 7.docx")},
      {"5 dosya istendi", "[gizlendi]"},
      {"5 dosyası istendi", "5 dosyası istendi"},
      {"https://kavra.app/api 20 KB/s 2025/03/01", "https://kavra.app/api 20 KB/s 2025/03/01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(p.freeText(c.in), c.want);
  }
}

TEST(Pseudonyms, JsonOfOursHidesNamesByTheirKeys) {
  const Pseudonyms p("anahtar");
  const std::string out =
      p.json(R"({"path":"/home/ali/hata","name":"hata","company":"Yılmaz","files":["ab","dosya"],)"
             R"("error":"Kavra 500 döndü","size":5,"x":{"f":1.5,"b":true,"n":null}})");
  for (const std::string& want :
       {"\"path\": \"/home/" + p.path("ali") + "/" + p.path("hata") + "\"",
        "\"name\": \"" + p.folderName("hata") + "\"",
        "\"company\": \"" + p.company("Yılmaz") + "\"", "\"" + p.path("ab") + "\"",
        "\"" + p.path("dosya") + "\"", std::string("\"error\": \"Kavra 500 döndü\""),
        std::string("\"size\": 5"), std::string("1.5"), std::string("true"), std::string("null")}) {
    EXPECT_THAT(out, HasSubstr(want));
  }
  for (const char* name : {"ali", "hata", "Yılmaz", "\"ab\"", "\"dosya\""}) {
    EXPECT_THAT(out, Not(HasSubstr(name)));
  }
}

TEST(RedactSecrets, HidesSecretValuesAndUrlPasswordsOnly) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {R"({"token": "abc", "server": "https://kavra.app"})",
       R"({"token": "[gizlendi]", "server": "https://kavra.app"})"},
      {R"({"proxyPassword":"p\"w"})", R"({"proxyPassword":"[gizlendi]"})"},
      {R"({"Parola": "x", "paused": false})", R"({"Parola": "[gizlendi]", "paused": false})"},
      {"proxy http://ali:s3cr3t@127.0.0.1:3128 used", "proxy http://***@127.0.0.1:3128 used"},
      {"proxy ali:s3cr3t@127.0.0.1:3128 used", "proxy ***@127.0.0.1:3128 used"},
      {"in 'ali:s3 cr3t@127.0.0.1:3128'", "in '***@127.0.0.1:3128'"},
      {"https://kavra.app/api", "https://kavra.app/api"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(redactSecrets(c.in), c.want);
  }
}

// Of our files beside the configuration the bundle carries only those the
// table lets it, never one that holds a secret, and no secret's value
// reaches any part, with the names kept or hidden. What the bundle itself
// writes beside the configuration (the pseudonyms' key) is in the table.
TEST(SupportBundle, CarriesOnlyTheFilesOfOursThatMayGoAndNoSecret) {
  for (const OurFile& f : ourFiles()) {
    SCOPED_TRACE(f.kind.prefix);
    if (!f.inBundle) continue;
    EXPECT_FALSE(f.secret);
    EXPECT_NE(f.bundleText, nullptr);
  }
  testing::TempDir dir;
  const std::string config = dir.sub("Kavra/desktop.json");
  Config cfg;
  Folder folder;
  folder.ID = "0b7e0a5c-5f1e-4a57-9c1e-1d2f3a4b5c6d";
  folder.Path = dir.sub("Muhasebe");
  folder.Name = "Muhasebe";
  folder.Server = "http://127.0.0.1:1";  // nothing listens: the doctor's look fails at once
  folder.Token = "tok-Gizli-8c1f2e";
  cfg.upsert(folder);
  ASSERT_OK(cfg.save(config));
  testing::writeFile(preferencesPath(config), R"({"paused": false, "proxyPassword": "Pw-9"})");
  ASSERT_OK(saveProxyAuth(config, ProxyAuth{"ayse", "S3cretPw"}));
  for (bool realNames : {false, true}) {
    SCOPED_TRACE(realNames ? "names kept" : "names hidden");
    auto members = bundleMembers(config, realNames);
    ASSERT_OK(members.err);
    // Made by the first bundle that hides names.
    const std::string key = testing::readFile(dir.sub("Kavra/support-key"));
    ASSERT_GE(key.size(), 32u);
    bool carried = false;
    for (const TarMember& m : members.value) {
      SCOPED_TRACE(m.name);
      if (const OurFile* f = ourFileNamed(m.name.substr(m.name.rfind('/') + 1))) {
        EXPECT_TRUE(f->inBundle);
        carried = true;
      }
      for (const std::string& secret :
           {std::string("tok-Gizli-8c1f2e"), std::string("S3cretPw"), std::string("Pw-9"), key}) {
        EXPECT_THAT(m.data, Not(HasSubstr(secret)));
      }
    }
    EXPECT_TRUE(carried);  // the preferences
  }
  for (const auto& e : std::filesystem::directory_iterator(dir.sub("Kavra"))) {
    const std::string name = e.path().filename().string();
    SCOPED_TRACE(name);
    const OurFile* known = ourFileNamed(name);
    ASSERT_NE(known, nullptr);
    if (name == "support-key") {
      EXPECT_TRUE(known->secret);
    }
  }
}

}  // namespace
}  // namespace kavra
