// `doctor`: checks of this computer's side of syncing, one line each, with
// what to do in Turkish.
#pragma once

#include <string>
#include <vector>

#include "sync/net/probe.h"
#include "terminal/cli.h"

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
// their servers, in that order.
std::vector<Check> runChecks(const std::string& configPath, const DoctorOptions& opts = {});

// The checks as lines ("[tamam] …", "[uyarı] …", "[hata] …") or as one
// line of JSON; returns the exit status: 1 when any check failed, else 0.
int doctor(const std::string& configPath, bool json, const Output& out,
           const DoctorOptions& opts = {});

}  // namespace kavra
