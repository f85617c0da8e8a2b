// The certificate authorities a connection trusts when a ca_file is in
// force: the system's bundle and the file's certificates after it, so that
// an office's own authority is added to the public ones, never put in their
// place. The passes and doctor's look at the server trust the same.
#pragma once

#include <curl/curl.h>

#include <string>

#include "base/errors.h"

namespace kavra {

// `base` (libcurl's own bundle when empty) followed by the certificates of
// `extra`. A missing or unreadable base counts as empty; an `extra` that
// cannot be read or holds no PEM certificate is the error.
Expected<std::string> trustBundle(CURL* h, const std::string& base, const std::string& extra);

}  // namespace kavra
