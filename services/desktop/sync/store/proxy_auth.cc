// The proxy's credentials file.
#include "sync/store/proxy_auth.h"

#include "base/files.h"
#include "base/files_read.h"
#include "base/jsonio.h"
#include "base/jsonread.h"
#include "sync/store/config_files.h"

namespace kavra {

// Keeps the proxy's user name and password as one small JSON object next to the configuration
// file. Loading and saving both get the file's place from the same helper, and an empty pair is
// stored as no file at all, which loading turns back into an empty pair without an error.
std::string proxyAuthPath(const std::string& configPath) {
  return parentDir(configPath) + "/proxy-auth.json";
}

Expected<ProxyAuth> loadProxyAuth(const std::string& configPath) {
  std::string text;
  if (Error err = readFile(proxyAuthPath(configPath), text, 0, kMaxSmallFileBytes)) {
    if (isNotExist(err)) return {};
    return {{}, err};
  }
  simdjson::dom::parser parser;
  auto doc = parseJson(parser, text);
  // The parser's own words could quote the file: only its name goes out.
  const Error damaged = newError("proxy-auth.json anlaşılmadı");
  if (doc.err) return {{}, damaged};
  simdjson::dom::object obj;
  if (doc.value.get_object().get(obj)) return {{}, damaged};
  ProxyAuth auth;
  // Keys other than these two are skipped, and an absent key leaves its text empty, so {"user":
  // "a"} loads with an empty password.
  for (auto field : obj) {
    if (field.key == "user") {
      if (readString(field.value, "user", auth.User)) return {{}, damaged};
    } else if (field.key == "password") {
      if (readString(field.value, "password", auth.Password)) return {{}, damaged};
    }
  }
  return {auth, {}};
}

Error saveProxyAuth(const std::string& configPath, const ProxyAuth& auth) {
  const std::string path = proxyAuthPath(configPath);
  if (auth.empty()) return removeFile(path);
  JsonWriter w(true);
  w.beginObject();
  w.key("user").string(auth.User);
  w.key("password").string(auth.Password);
  w.endObject();
  return writeOwnFile(path, w.take());
}

}  // namespace kavra
