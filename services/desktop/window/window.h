// The window form: runWindow and the pieces of it that need no window system.
#pragma once

#include <string>

#include "base/errors.h"
#include "sync/agent.h"

namespace kavra {

// Runs the window until the user quits. Errors only when the window cannot run.
Error runWindow(Agent& agent, bool hidden);

// The script that shows `address` in the window, the address as a JSON string literal.
std::string panelScript(const std::string& address);

// Ends every error that keeps the window from starting: the terminal
// subcommands work without it.
inline constexpr char kTerminalHint[] =
    "Pencere olmadan arka planda eşitlemek için: kavra-desktop run "
    "(öteki terminal komutları: connect, once, status, remove)";

}  // namespace kavra
