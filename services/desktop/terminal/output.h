// Where the subcommands' text goes: one output stream, as a function.
#pragma once

#include <functional>
#include <string_view>

namespace kavra {

// Receives text meant for one output stream.
using Output = std::function<void(std::string_view)>;

}  // namespace kavra
