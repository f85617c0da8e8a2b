// Where a report's text goes: one output stream, as a function, and the
// form text from elsewhere takes there.
#pragma once

#include <unistd.h>

#include <functional>
#include <string>
#include <string_view>

#include "base/visible.h"

namespace kavra {

// Receives text meant for one output stream.
using Output = std::function<void(std::string_view)>;

// The form of a report: for a terminal (every text from elsewhere in the
// terminal's escape, and the lines only a terminal shows) or for pipes and
// files (each text in the form it has always had there, byte for byte).
struct Shown {
  bool terminal = false;
  std::string operator()(std::string_view text, PipedForm piped = asIs) const {
    return terminal ? terminalText(text) : piped(text);
  }
  // JSON text in the same form.
  std::string json(std::string json) const { return terminal ? terminalJson(json) : json; }
};

// The form of standard output.
inline Shown shownOnStdout() { return {isTerminal(STDOUT_FILENO)}; }

}  // namespace kavra
