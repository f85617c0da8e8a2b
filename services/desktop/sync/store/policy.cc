// The administrator's policy read, checked and applied to the settings.
#include "sync/store/policy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "base/files.h"
#include "base/jsonread.h"
#include "sync/store/config_files.h"
#include "sync/store/prefs.h"

namespace kavra {

// What counts is that the key was given, not its value: an upload limit of 0 is set too.
bool Policy::sets(std::string_view setting) const {
  if (setting == "server") return server.has_value();
  if (setting == "upload_limit") return uploadLimit.has_value();
  if (setting == "proxy") return proxy.has_value();
  if (setting == "ca_file") return caFile.has_value();
  return false;  // a policy never pauses
}

bool Policy::userMay(std::string_view setting) const {
  // The list decides alone, even for a setting the policy sets. An empty list is still a list and
  // lets users change nothing; one with only unknown names ends up empty as well.
  if (userMayChange) {
    return std::find(userMayChange->begin(), userMayChange->end(), setting) != userMayChange->end();
  }
  return !sets(setting);
}

std::string policyPath() {
  // The variable is looked at only for real user ID 0; an effective ID of root is not enough. An
  // empty value counts as unset.
  const char* path = ::getuid() == 0 ? std::getenv("KAVRA_DESKTOP_POLICY") : nullptr;
  return path && *path ? path : "/etc/kavra-desktop/policy.json";
}

Expected<std::pair<int, int>> parseHours(std::string_view text) {
  auto bad = [&] {
    return Expected<std::pair<int, int>>{
        {}, errorf("saat aralığı okunamadı: %q (ör. 08:00-18:00)", std::string(text))};
  };
  // The fixed shape comes first, so that the digit reads below, up to index 10, stay inside the
  // text.
  if (text.size() != 11 || text[2] != ':' || text[5] != '-' || text[8] != ':') return bad();
  auto number = [&](size_t at, int& out) {
    if (text[at] < '0' || text[at] > '9' || text[at + 1] < '0' || text[at + 1] > '9') return false;
    out = (text[at] - '0') * 10 + (text[at + 1] - '0');
    return true;
  };
  int h1, m1, h2, m2;
  if (!number(0, h1) || !number(3, m1) || !number(6, h2) || !number(9, m2)) return bad();
  // 24:00 is taken as the end of the day, minute 1440, but nothing after it: 24:01 is refused.
  if (h1 > 24 || h2 > 24 || m1 > 59 || m2 > 59 || (h1 == 24 && m1 > 0) || (h2 == 24 && m2 > 0)) {
    return bad();
  }
  // "22:30-06:00" gives {1350, 360}. An end before the start is no error, since such a range runs
  // through midnight.
  return {{h1 * 60 + m1, h2 * 60 + m2}, {}};
}

std::string formatHours(const std::pair<int, int>& hours) {
  // Four ints of at most 11 characters, three separators and the closing zero make 48, so even
  // values outside a day fit.
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02d:%02d-%02d:%02d", hours.first / 60, hours.first % 60,
                hours.second / 60, hours.second % 60);
  return buf;
}

Expected<Policy> decodePolicy(std::string_view text) {
  // The elements read below point into the parser, which must therefore outlive the loop.
  simdjson::dom::parser parser;
  auto doc = parseJson(parser, text);
  if (doc.err) return {{}, doc.err};
  simdjson::dom::object obj;
  if (doc.value.get_object().get(obj)) return {{}, jsonTypeError("policy", "object", doc.value)};
  Policy p;
  for (auto field : obj) {
    const std::string_view key = field.key;
    std::string value;
    if (key == "user_may_change") {
      std::vector<std::string> list;
      if (Error err = readStrings(field.value, "user_may_change", list)) return {{}, err};
      std::vector<std::string> known;
      for (std::string& s : list) {
        if (std::find(std::begin(kPolicySettings), std::end(kPolicySettings), s) ==
            std::end(kPolicySettings)) {
          // The key is put before the name, so that the warning loadPolicy builds tells a bad list
          // entry from an unknown key.
          p.unknown.push_back("user_may_change: " + s);
        } else {
          known.push_back(std::move(s));
        }
      }
      p.userMayChange = std::move(known);
      continue;
    }
    // Unknown keys are passed over before any value is read, so theirs may be of any type. For the
    // known ones readString below insists on text.
    if (key != "server" && key != "upload_limit" && key != "upload_limit_hours" && key != "proxy" &&
        key != "ca_file") {
      p.unknown.emplace_back(key);
      continue;
    }
    if (Error err = readString(field.value, key, value)) return {{}, err};
    if (key == "server") {
      p.server = value;
    } else if (key == "upload_limit") {
      auto rate = parseRate(value);
      // One unreadable value refuses the whole policy: the keys already read into p are dropped
      // with it.
      if (rate.err) return {{}, errorf("upload_limit: %v", rate.err)};
      p.uploadLimit = rate.value;
    } else if (key == "upload_limit_hours") {
      auto hours = parseHours(value);
      if (hours.err) return {{}, errorf("upload_limit_hours: %v", hours.err)};
      p.limitHours = hours.value;
    } else if (key == "proxy") {
      p.proxy = value;
    } else {
      p.caFile = value;
    }
  }
  return {std::move(p), {}};
}

LoadedPolicy loadPolicy(const std::string& path) {
  LoadedPolicy out;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // Only a path that does not exist means "no policy". Another failure, such as a folder that
    // may not be searched, is reported with present set, as a policy may well be there.
    if (errno != ENOENT && errno != ENOTDIR) out.error = osError("stat", path, errno);
    if (out.error) out.present = true;
    return out;
  }
  // From here on every return has present set, with or without an error.
  out.present = true;
  // Only the administrator writes the policy: a file someone else could
  // have changed is not obeyed.
  if ((st.st_uid != 0 && st.st_uid != ::geteuid()) || (st.st_mode & (S_IWGRP | S_IWOTH))) {
    out.error = errorf("ilke dosyası root'un değil ya da başkaları da yazabiliyor: %s", path);
    return out;
  }
  auto text = readWholeFile(path, kMaxSmallFileBytes);
  if (text.err) {
    out.error = text.err;
    return out;
  }
  auto decoded = decodePolicy(text.value);
  if (decoded.err) {
    out.error = decoded.err;
    return out;
  }
  // The policy is filled in only here, after every check has passed; each return above leaves it
  // empty.
  out.policy = std::move(decoded.value);
  if (!out.policy.unknown.empty()) {
    std::string names;
    // Joined as in "sunucu, user_may_change: window".
    for (const std::string& n : out.policy.unknown) names += (names.empty() ? "" : ", ") + n;
    out.warning = errorf(
        "ilke dosyasında bu sürümün tanımadığı ayarlar yok sayıldı: %s (%s); diğer ayarlar "
        "geçerli",
        names, path);
  }
  return out;
}

}  // namespace kavra
