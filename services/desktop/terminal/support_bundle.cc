// `support-bundle` on the terminal.
#include "terminal/support_bundle.h"

#include "base/translate.h"
#include "sync/diag/support_bundle.h"

namespace kavra {

Error supportBundle(const std::string& configPath, const BundleOptions& opts, const Output& out) {
  const std::string path = opts.out.empty() ? bundleFileName() : opts.out;
  if (Error err = writeSupportBundle(configPath, path, opts.names,
                                     [&] { out(bundleList(currentLanguage(), opts.names)); })) {
    return err;
  }
  out(goFormat(tr("Destek paketi yazıldı: %s"), {path}) + "\n");
  return {};
}

}  // namespace kavra
