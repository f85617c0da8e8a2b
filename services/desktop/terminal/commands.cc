// The table of the program's words.
#include "terminal/commands.h"

#include <algorithm>

#include "base/translate.h"

namespace kavra {

namespace {

// Shared by value: each flag array below ends with this entry, so one edit here reaches every word
// that takes flags.
constexpr CommandFlag kConfig{"config", "DOSYA"};

// Command::flags is a span and owns nothing, so these arrays must have static storage and stand
// above kCommands. A temporary list written in the table instead would leave the span dangling.
constexpr CommandFlag kConnect[] = {
    {"server", "ADRES"}, {"code", "KOD"}, {"folder", "KLASÖR"}, {"from", "DOSYA"}, kConfig};
constexpr CommandFlag kRun[] = {{"interval", "SÜRE"}, kConfig};
constexpr CommandFlag kOnlyConfig[] = {kConfig};
constexpr CommandFlag kStatus[] = {{"details", ""}, {"json", ""}, {"filter", "METİN"}, kConfig};
constexpr CommandFlag kRemove[] = {{"folder", "KLASÖR"}, kConfig};
constexpr CommandFlag kWindow[] = {{"hidden", ""}, kConfig};
constexpr CommandFlag kPause[] = {{"for", "SÜRE"}, kConfig};
constexpr CommandFlag kLimit[] = {{"upload", "HIZ"}, {"metered", "on|off"}, kConfig};
constexpr CommandFlag kProxy[] = {{"user", "AD"}, {"password-stdin", ""}, {"remove", ""}, kConfig};
constexpr CommandFlag kDoctor[] = {{"json", ""}, kConfig};
constexpr CommandFlag kHistory[] = {
    {"folder", "KLASÖR"}, {"since", "TARİH"}, {"path", "KALIP"}, {"passes", ""},
    {"compare", ""},      {"json", ""},       {"csv", ""},       kConfig};
constexpr CommandFlag kBundle[] = {{"out", "DOSYA"}, {"names", ""}, kConfig};

// A closing `true` sets firstWord. Rows without it keep the default false, and `{}` gives an empty
// flag span.
const Command kCommands[] = {
    {"connect", "bir klasörü panelden alınan kodla Kavra'ya bağlar", kConnect, true},
    {"run", "bağlı klasörleri aralıklarla eşitler (Ctrl-C ile durur)", kRun, true},
    {"once", "bağlı klasörleri bir kez eşitler", kOnlyConfig, true},
    {"status", "bağlı klasörleri ve son eşitlemelerini gösterir", kStatus, true},
    {"remove", "bir klasörü bu bilgisayarda bırakır", kRemove, true},
    {"window", "pencereyi açar", kWindow, true},
    {"pause", "eşitlemeyi duraklatır", kPause},
    {"resume", "duraklatılan eşitlemeyi sürdürür", kOnlyConfig},
    {"limit", "yükleme hızı sınırını ve ölçülü bağlantıda duraklatmayı ayarlar", kLimit},
    {"proxy", "vekil sunucuyu (proxy) gösterir ya da ayarlar: show, set, none, system, ca", kProxy},
    {"policy", "yönetici ilkesini ve geçerli ayarları kaynaklarıyla gösterir", kOnlyConfig},
    {"doctor", "bu bilgisayarın tarafını denetler: klasörler, sınırlar, sunucular", kDoctor},
    {"history", "gönderilen dosyaların geçmişini gösterir", kHistory},
    {"support-bundle", "destek için bir paket hazırlar (adlar takma adlarla)", kBundle},
    {"version", "programın adını ve sürümünü yazar", {}},
    {"help", "bu listeyi yazar", {}},
};

}  // namespace

std::span<const Command> commands() { return kCommands; }

// The match is exact and case-sensitive, so "Status" finds nothing. The pointer leads into the
// static table: it stays valid for the whole run and must not be freed.
const Command* findCommand(std::string_view word) {
  auto it = std::find_if(std::begin(kCommands), std::end(kCommands),
                         [&](const Command& c) { return c.name == word; });
  return it == std::end(kCommands) ? nullptr : &*it;
}

std::string helpText() {
  std::string text = tr(std::string("Kullanım: kavra-desktop KELİME [seçenekler]")) + "\n\n";
  size_t width = 0;
  // The longest name sets the column: "support-bundle" has 14 bytes, so "run" is followed by 14 -
  // 3 + 2 = 13 spaces and every summary starts 18 columns in. size() counts bytes, which equals
  // columns only while the names stay ASCII.
  for (const Command& c : kCommands) width = std::max(width, c.name.size());
  for (const Command& c : kCommands) {
    // Summaries are translated here, at the time of the call, because the static table holds only
    // the Turkish text.
    text += "  " + std::string(c.name) + std::string(width - c.name.size() + 2, ' ') +
            tr(std::string(c.summary)) + "\n";
  }
  text += "\n" + tr(std::string("Kelime verilmezse pencere açılır (--hidden: göstermeden).")) +
          "\n" +
          tr(std::string("Sistem hizmetinin ayarları için kelimenin önüne --system yazın.")) +
          "\n" + tr(std::string("Bir kelimenin seçenekleri: kavra-desktop KELİME --help")) + "\n";
  return text;
}

}  // namespace kavra
