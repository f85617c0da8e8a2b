// The account of files not sent: reasons, counting and the JSON form.
#include "sync/store/account.h"

#include <algorithm>

#include "base/jsonio.h"
#include "base/jsonread.h"
#include "base/utf8.h"
#include "sync/store/progress.h"

namespace kavra {

namespace {

struct ReasonName {
  std::string_view key;
  std::string_view text;
};

constexpr std::array<ReasonName, kSkipReasons> kReasons{{
    {"ignored", "adı kurala göre dışarıda (gizli ve geçici dosyalar)"},
    {"too_deep", "derinlik sınırının altında"},
    {"not_regular", "düzenli dosya değil (kısayol, boru, aygıt)"},
    {"unreadable", "okunamadı (dosya ya da alt klasör)"},
    {"too_new", "yeni değişti ya da tarihi ileride; sonraki turda gönderilecek"},
    {"over_limit", "en yeni 5.000 dosyanın dışında"},
    {"bad_name", "adı geçerli UTF-8 değil; Kavra bu adla isteyemiyor"},
    {"failed", "istendi, gönderilemedi"},
    {"not_listed", "istendi, gönderilen listede yok"},
}};

}  // namespace

std::string_view skipKey(SkipReason r) { return kReasons[static_cast<size_t>(r)].key; }
std::string_view skipText(SkipReason r) { return kReasons[static_cast<size_t>(r)].text; }

std::string printablePath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  while (!path.empty()) {
    auto [r, len] = decodeRune(path);
    if (r == kRuneError && len == 1) {
      static const char kHex[] = "0123456789abcdef";
      auto b = static_cast<unsigned char>(path[0]);
      out += "\\x";
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    } else {
      out.append(path.substr(0, len));
    }
    path.remove_prefix(len);
  }
  return out;
}

std::string overLimitText(int64_t count) {
  return groupedCount(count) +
         " dosya gönderilmiyor: klasörde 5.000'den çok dosya var ve Kavra'ya yalnızca en yeni "
         "5.000 dosya gönderiliyor. Eski dosyaları ayrı bir klasöre taşıyıp onu ayrıca bağlayın.";
}

void SkipAccount::add(SkipReason r, std::string_view path, std::string_view error) {
  SkipList& l = lists[static_cast<size_t>(r)];
  if (l.count < kMaxSkipCount) ++l.count;
  if (l.paths.size() >= kMaxSkipPaths) return;
  l.paths.push_back(printablePath(path));
  if (r == SkipReason::Failed) l.errors.emplace_back(error);
}

void SkipAccount::merge(const SkipAccount& other) {
  for (size_t i = 0; i < kSkipReasons; ++i) {
    SkipList& l = lists[i];
    const SkipList& o = other.lists[i];
    l.count = std::min(kMaxSkipCount, l.count + std::min(kMaxSkipCount, o.count));
    const size_t room = kMaxSkipPaths - std::min(kMaxSkipPaths, l.paths.size());
    const size_t n = std::min(room, o.paths.size());
    l.paths.insert(l.paths.end(), o.paths.begin(),
                   o.paths.begin() + static_cast<std::ptrdiff_t>(n));
    const size_t e = std::min(n, o.errors.size());
    l.errors.insert(l.errors.end(), o.errors.begin(),
                    o.errors.begin() + static_cast<std::ptrdiff_t>(e));
  }
}

int64_t SkipAccount::total() const {
  int64_t n = 0;
  for (const SkipList& l : lists) n += l.count;
  return n;
}

int64_t SkipAccount::wantedUnsent() const {
  return (*this)[SkipReason::Failed].count + (*this)[SkipReason::NotListed].count;
}

std::string encodeSkipped(const SkipAccount& a, bool indent) {
  JsonWriter w(indent);
  w.beginObject();
  for (size_t i = 0; i < kSkipReasons; ++i) {
    const SkipList& l = a.lists[i];
    if (l.count == 0) continue;
    w.key(kReasons[i].key).beginObject();
    w.key("count").integer(l.count);
    w.key("paths").beginArray();
    for (const std::string& p : l.paths) w.string(p);
    w.endArray();
    if (!l.errors.empty()) {
      w.key("errors").beginArray();
      for (const std::string& e : l.errors) w.string(e);
      w.endArray();
    }
    w.endObject();
  }
  if (!a.error.empty()) w.key("error").string(a.error);
  w.endObject();
  return w.take();
}

Expected<SkipAccount> decodeSkipped(std::string_view text) {
  simdjson::dom::parser parser;
  auto doc = parseJson(parser, text);
  if (doc.err) return {{}, doc.err};
  simdjson::dom::object obj;
  if (doc.value.get(obj) != simdjson::SUCCESS) {
    return {{}, jsonTypeError("", "skipped", doc.value)};
  }
  SkipAccount a;
  for (auto [key, value] : obj) {
    if (key == "error") {
      if (Error err = readString(value, "error", a.error)) return {{}, err};
      continue;
    }
    size_t i = 0;
    while (i < kSkipReasons && kReasons[i].key != key) ++i;
    if (i == kSkipReasons) continue;
    SkipList& l = a.lists[i];
    simdjson::dom::element count;
    if (value["count"].get(count) == simdjson::SUCCESS) {
      if (Error err = readInt(count, "count", l.count)) return {{}, err};
      if (l.count < 0 || l.count > kMaxSkipCount) {
        return {{}, errorf("%s.count aralık dışında: %d", std::string(key), l.count)};
      }
    }
    for (std::string_view field : {std::string_view("paths"), std::string_view("errors")}) {
      simdjson::dom::array arr;
      if (value[field].get(arr) != simdjson::SUCCESS) continue;
      auto& out = field == "paths" ? l.paths : l.errors;
      for (auto item : arr) {
        std::string s;
        if (Error err = readString(item, field, s)) return {{}, err};
        out.push_back(std::move(s));
      }
    }
  }
  return {std::move(a), {}};
}

}  // namespace kavra
