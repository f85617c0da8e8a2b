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
// Piped output and log lines keep this form.
std::string visibleControls(std::string_view text);

// The one escape for any text shown on a terminal: C0 controls and DEL as
// "\x1b"; C1 controls as "\u009b"; the bidirectional controls (U+061C,
// U+200E, U+200F, U+202A–U+202E, U+2066–U+2069), which would reorder what
// follows them on the line, as "\u202e"; and each byte that is not part of
// valid UTF-8 as "\xNN" (a terminal in an 8-bit encoding would take 0x9B
// for a control). Every other character stays as it is.
std::string terminalText(std::string_view text);

// JSON text for a terminal: the same characters written as JSON escapes
// ("\u009b", "\u202e", "\u007f"). JSON holds them only inside strings, so the
// value read back is the same. Bytes that are not UTF-8 are left alone (the
// JSON writer never writes any).
std::string terminalJson(std::string_view json);

// The form that piped output takes: a function of the text.
using PipedForm = std::string (*)(std::string_view);
// Text kept exactly as it is.
std::string asIs(std::string_view text);

// Whether standard output (1) or standard error (2) is a terminal, asked of
// the system once per process.
bool isTerminal(int fd);

// Text from elsewhere on standard output or standard error: terminalText
// when that stream is a terminal; otherwise `piped(text)`, the form each
// subcommand has always printed on pipes and files, kept byte for byte.
std::string forStdout(std::string_view text, PipedForm piped = asIs);
std::string forStderr(std::string_view text, PipedForm piped = asIs);

}  // namespace kavra
