// Addresses ("scheme://user@host:port/path") read once, by libcurl's own
// parser, so that what is checked is what the transport will connect to;
// and the one rule of which hosts are this computer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kavra {

struct Address {
  std::string scheme;        // lower case
  std::string host;          // as libcurl reads it: what the transport connects to
                             // ("127.1" is "127.0.0.1"; an IPv6 literal in brackets);
                             // empty when the address names none ("direct://")
  std::string written;       // the host as written: without user information,
                             // port and brackets
  std::string hostPort;      // the host (brackets kept) and port, as written
  int port = 0;              // 0 when none is written
  std::string rest;          // the path, query and fragment as written, or ""
  bool hasUserInfo = false;  // an "@" in the authority
  std::string userInfo;      // what stands before its last "@", as written
};

// The parts of `text` as written, before libcurl reads it (`host` and
// `port` stay unset): for a message about a part, given in the order a
// check wants, before the address is refused as a whole. Nothing when it
// has no "://" or an IPv6 literal is left open.
std::optional<Address> splitAddress(std::string_view text);

// Reads `text` as an absolute address. Nothing when it has no "://", holds
// a control byte or a space, or libcurl does not read it (a port that is no
// number or out of range, an IPv6 literal left open, a host with bytes no
// host has). Any scheme is read; the callers choose theirs.
std::optional<Address> parseAddress(std::string_view text);

// This computer: "localhost" in any case, an IPv4 literal of 127.0.0.0/8 in
// its dotted form, or the IPv6 literal ::1 (brackets or not). Nothing else:
// not "localhost.", "127.1", "127.example" or names under "localhost".
bool isLoopbackHost(std::string_view host);
// Plain http is allowed only to this computer written as "localhost" or
// "127.0.0.1", the host libcurl reads the same as the host written.
bool plainHttpAllowed(const Address& a);

// libcurl's list of hosts never proxied: this computer, by the rule above.
inline constexpr std::string_view kLoopbackNoProxy = "localhost,127.0.0.0/8,::1";

}  // namespace kavra
