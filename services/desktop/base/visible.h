// Text from elsewhere made safe to print on a terminal or in a log line.
#pragma once

#include <string>
#include <string_view>

namespace kavra {

// `text` with every control character written out visibly, so that none can
// move the cursor, ring the bell, change colours or start a line of its own:
// C0 controls and DEL as "\x1b", C1 controls (U+0080–U+009F) as "\u009b".
// Every other byte stays exactly as it is, printable non-ASCII letters and
// invalid UTF-8 included; text without control characters comes back as is.
std::string visibleControls(std::string_view text);

}  // namespace kavra
