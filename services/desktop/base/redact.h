// Secrets kept out of every text the program makes: the user name and
// password written into an address, and values known to be secret. A text
// that may hold an address, or a library's own words about one, goes through
// here where it is made, before it becomes an error, a label or a line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kavra {

// What stands in for what was hidden.
inline constexpr std::string_view kHiddenSecret = "***";

// `address`, taken whole as one address however it is written (with or
// without a scheme, an unknown scheme, spaces or line breaks in it), with
// everything between its scheme's "://" (or its start) and its last "@"
// replaced by "***". Without an "@" it comes back as it is.
std::string hideUserInfo(std::string_view address);

// The user information of `address` as hideUserInfo hides it, and the user
// name and password in it apart, each as written and percent-decoded: the
// values a text quoting the address in any form may hold. Empty without one.
std::vector<std::string> userInfoSecrets(std::string_view address);

// Free text, such as a library's error message: every occurrence of each of
// `secrets` (those of three bytes or more; shorter ones would make the text
// unreadable) replaced by "***", then the user information of every address
// in it hidden as hideUserInfo does, from an "@" back to the quote it lies
// within on its line, or else to the start of its word. A password with a
// space or a line break in it is hidden whole only when it is among
// `secrets`.
std::string redactText(std::string_view text, const std::vector<std::string>& secrets = {});

}  // namespace kavra
