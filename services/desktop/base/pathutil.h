// Lexical path helpers.
#pragma once

#include <string>

#include "base/errors.h"

namespace kavra {

// Cleans a "/"-separated path by text: doubled and trailing separators, "."
// and ".." elements resolved; "" becomes ".". Symbolic links are not looked at.
std::string cleanPath(const std::string& path);

// `path` joined to the working directory when relative, then cleaned.
Expected<std::string> absPath(const std::string& path);

// The last element of a cleaned path ("/" for the root).
std::string baseName(const std::string& path);

}  // namespace kavra
