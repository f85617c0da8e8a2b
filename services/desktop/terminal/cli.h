// The command-line entry: the choice of form, the subcommands, their output and exit statuses.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "sync/agent.h"
#include "sync/diag/output.h"

namespace kavra {

// Runs the window form; main passes runWindow (window.h).
using WindowFunc = std::function<Error(Agent& agent, bool hidden)>;

// The whole entry. `args` are the program arguments after its name. Writes
// results to standard output, errors, the usage text and flag complaints to
// standard error, and returns the exit status: 0 done (or a flag listing
// asked for), 1 the form or subcommand failed, 2 no subcommand word or a
// rejected flag.
int runEntry(const std::vector<std::string>& args, const WindowFunc& window);

// The seven lines shown for an unknown subcommand word, without the final line break.
std::string usageText();

// Leaves the folder at `path` (made absolute and cleaned by text) on this
// computer; prints the removal line to `out` on success.
Error removeFolder(Agent& agent, const std::string& path, const Output& out);

// The standard streams, each text in as few write calls as it takes.
void writeStdout(std::string_view text);
void writeStderr(std::string_view text);

}  // namespace kavra
