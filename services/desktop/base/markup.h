// Text placed in XML or HTML.
#pragma once

#include <string>
#include <string_view>

namespace kavra {

// `s` as character data or an attribute value of XML or HTML: the five
// markup characters and the white space an attribute would fold are written
// as references; characters XML cannot hold and stray bytes become U+FFFD.
std::string escapeMarkup(std::string_view s);

}  // namespace kavra
