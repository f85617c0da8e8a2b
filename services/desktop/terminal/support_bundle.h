// `support-bundle` on the terminal: what the bundle holds told in the
// chosen language, the bundle (sync/diag/support_bundle.h) written, and
// where it is.
#pragma once

#include <string>

#include "base/errors.h"
#include "sync/diag/output.h"

namespace kavra {

struct BundleOptions {
  std::string out;     // the archive's path; empty: a dated name in the working directory
  bool names = false;  // keep the real names of files, folders and companies
};

// Lists what the archive holds to `out`, writes it and says where it is.
// Returns the error of reading the configuration or writing the archive.
Error supportBundle(const std::string& configPath, const BundleOptions& opts, const Output& out);

}  // namespace kavra
