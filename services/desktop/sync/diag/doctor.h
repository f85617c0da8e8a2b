// `doctor`'s checks of this computer's side of syncing, as records, and
// their two forms: lines and JSON.
#pragma once

#include <string>
#include <vector>

#include "base/translate.h"
#include "sync/net/probe.h"

namespace kavra {

struct Check {
  enum class Level { Ok, Warning, Failure };
  Level level = Level::Ok;
  std::string subject;  // what was checked: "Yapılandırma", a folder's path, a server
  std::string text;     // what was found
  std::string advice;   // what to do; empty when nothing is to be done
};

struct DoctorOptions {
  ProbeOptions probe;
  // How far the clock may be from the server's before it is said.
  Duration clockSlack = std::chrono::minutes(2);
};

// Every check over the configuration at `configPath`, its folders and
// their servers, in that order, their texts in `lang`.
std::vector<Check> runChecks(const std::string& configPath, Language lang,
                             const DoctorOptions& opts = {});

// Whether any check failed.
bool anyFailed(const std::vector<Check>& checks);
// The checks as lines ("[tamam] …", "[uyarı] …", "[hata] …", each advice on
// a line of its own below), the level's word in `lang`.
std::string checksText(const std::vector<Check>& checks, Language lang);
// The checks as one line of JSON: {"failed": …, "checks": [{level, subject,
// text, advice}]}. The machine-read form is read in Turkish: give it checks
// made in Turkish.
std::string checksJson(const std::vector<Check>& checks);

}  // namespace kavra
