// `doctor` on the terminal.
#include "terminal/doctor.h"

#include "base/translate.h"

namespace kavra {

int doctor(const std::string& configPath, bool json, const Output& out, const DoctorOptions& opts) {
  // The machine-read form stays as it always was, whatever the language.
  const Language lang = json ? Language::Turkish : currentLanguage();
  const std::vector<Check> checks = runChecks(configPath, lang, opts);
  out(json ? checksJson(checks) : checksText(checks, lang));
  return anyFailed(checks) ? 1 : 0;
}

}  // namespace kavra
