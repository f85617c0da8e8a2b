// Text placed in XML or HTML.
#pragma once

#include <string>
#include <string_view>

namespace kavra {

// `s` as character data or an attribute value of XML or HTML: the five
// markup characters and the white space an attribute would fold are written
// as references; characters XML cannot hold and stray bytes become U+FFFD.
std::string escapeMarkup(std::string_view s);

// The body of a desktop notification, which notification servers read as
// markup (links, images, bold): &, < and > written as references, so that
// no text from elsewhere becomes markup; line breaks and tabs kept; C0 and
// C1 controls, DEL and the bidirectional controls written out as on a
// terminal (visible.h terminalText, "\u202e"); bytes that are not UTF-8 as
// U+FFFD. The one escape for every notification body.
std::string notificationBody(std::string_view text);

}  // namespace kavra
