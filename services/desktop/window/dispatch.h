// The bridge: the page's calls by name, to the App's operations.
#pragma once

#include <string>
#include <string_view>

#include "base/errors.h"
#include "window/app.h"

namespace kavra {

// The page's call: method name and JSON array of arguments in, JSON result
// out. An unknown method or bad arguments is an error like any other.
Expected<std::string> dispatch(App& app, std::string_view method, std::string_view paramsJson);

}  // namespace kavra
