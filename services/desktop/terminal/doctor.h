// `doctor` on the terminal: the engine's checks (sync/diag/doctor.h)
// printed as lines in the chosen language, or as JSON in Turkish.
#pragma once

#include <string>

#include "sync/diag/doctor.h"
#include "sync/diag/output.h"

namespace kavra {

// Prints the checks to `out`; returns the exit status: 1 when any check
// failed, else 0.
int doctor(const std::string& configPath, bool json, const Output& out,
           const DoctorOptions& opts = {});

}  // namespace kavra
