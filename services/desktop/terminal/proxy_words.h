// The terminal's words for the way to the server: which proxy, its user
// name and password, and a certificate authority of our own.
//
//   proxy [show]                                   what is set and the way in effect
//   proxy set ADDRESS [--user NAME] [--password-stdin]
//   proxy none | proxy system
//   proxy ca FILE | proxy ca --remove
#pragma once

#include <string>
#include <vector>

#include "sync/diag/output.h"

namespace kavra {

// `args` are those after the word "proxy"; the exit status is returned.
// The password is read from standard input only, never taken from the
// command line, and never written anywhere but its owner-only file.
int proxyWord(const std::vector<std::string>& args, const Output& out);

}  // namespace kavra
