// The standard logger: "2006/01/02 15:04:05 message" lines on standard error.
#pragma once

#include <string>
#include <string_view>

#include "base/timeutil.h"

namespace kavra {

// One log line: the local date and time of `t`, a space, the message with
// its control characters made visible (visibleControls), and one line break
// (a line break that ends the message stands for it).
std::string formatLogLine(const Time& t, std::string_view message);

// Writes the line for now to standard error with one write call under a
// process-wide lock, so lines from several threads never mix. Thread-safe.
void logLine(std::string_view message);

}  // namespace kavra
