// The window module's two entry points around runWindow (gtk/shell.cc).
#include <algorithm>
#include <cstring>

#include "window/window.h"
#include "window/window_module.h"

extern "C" {

// Wraps runWindow in plain C functions: the agent arrives as an untyped pointer and is cast
// unchecked, and a failure becomes 1 with its text copied to the caller's buffer.
const char* kavra_window_stamp(void) { return kavra::kBuildStamp; }

int kavra_window_run(void* agent, int hidden, char* error, size_t errorSize) {
  kavra::Error err = kavra::runWindow(*static_cast<kavra::Agent*>(agent), hidden != 0);
  if (!err) return 0;
  if (error && errorSize > 0) {
    const std::string& text = err.text();
    // Keeps one byte for the terminator: a 4096-byte buffer takes at most 4095 bytes of text, and
    // the rest is cut.
    size_t n = std::min(text.size(), errorSize - 1);
    std::memcpy(error, text.data(), n);
    error[n] = '\0';
  }
  return 1;
}
}
