// `connect --from FILE`: many folders paired in one go from a list of rows
// "folder,code" or "folder,code,server", every row checked before any code
// is spent.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "sync/agent.h"
#include "sync/diag/output.h"

namespace kavra {

// One row of the list, as written, and where it stands.
struct ConnectRow {
  int line = 0;  // its line in the file, from 1
  std::vector<std::string> fields;
};

// The rows of a comma-separated list: fields split at commas, a field in
// double quotes may hold commas and doubled quotes; line ends "\n" or
// "\r\n"; empty lines, lines starting with "#" and a first line naming the
// columns ("folder" or "klasör" as its first field) are left out. An
// unclosed quote is an error naming its line.
Expected<std::vector<ConnectRow>> parseConnectRows(std::string_view text);

// Pairs every row of the file at `path`. First every row is checked (its
// number of fields, the folder, a code, the server address, a folder named
// twice), and a row that fails is reported and left: its code is never sent.
// Then the good rows are paired one by one, each reported as it ends: a
// line on `out` for each folder connected, one on `err` for each row that
// failed, and a last line on `out` with the counts. `server` is the address
// for rows without one. The error says that some row failed; the file
// that cannot be read is the error.
Error connectFromFile(Agent& agent, const std::string& path, const std::string& server,
                      const Output& out, const Output& err);

}  // namespace kavra
