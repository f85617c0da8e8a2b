// The bundle of trusted authorities with a ca_file added.
#include "sync/net/trust.h"

#include "base/files.h"
#include "base/files_read.h"

namespace kavra {

Expected<std::string> trustBundle(CURL* h, const std::string& base, const std::string& extra) {
  std::string from = base;
  if (from.empty()) {
    char* builtIn = nullptr;
    curl_easy_getinfo(h, CURLINFO_CAINFO, &builtIn);
    if (builtIn) from = builtIn;
  }
  std::string ours;
  if (Error err = readFile(extra, ours, 0, size_t{16} << 20)) {
    return {{},
            errorf("ca_file okunamadı: %v. Dosyayı denetleyin ya da kaldırın: kavra-desktop "
                   "proxy ca --remove",
                   err)};
  }
  if (ours.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    return {{}, errorf("ca_file PEM biçiminde bir sertifika içermiyor: %s", extra)};
  }
  std::string all;
  // The system's bundle may be missing; ours is trusted even so.
  if (!from.empty()) (void)readFile(from, all, 0, size_t{64} << 20);
  if (!all.empty() && all.back() != '\n') all += '\n';
  all += ours;
  return {std::move(all), {}};
}

}  // namespace kavra
