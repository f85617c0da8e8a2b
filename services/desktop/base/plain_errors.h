// Operating-system and decoder failures in plain Turkish: what happened and
// what to do first, the system's own words after it as the detail.
#pragma once

#include <string>
#include <string_view>

#include "base/errors.h"

namespace kavra {

// `err` wrapped in a Turkish explanation when its cause is an
// operating-system error the user can act on (a file or folder that is not
// there, a full disk, a missing permission, a read-only disk); `err` itself
// otherwise. `what` names the thing in a word or two ("klasör", "durum
// dosyası"). The result wraps `err`, so errorIs and errorAs still see it.
Error plainOsError(const Error& err, std::string_view what);

// The same for a file that this program writes on the user's request, where
// no later pass tries again: `then` is a sentence saying what became of the
// request and what to do ("Ayar değişmedi."), put after the explanation.
// Every operating-system failure gets a Turkish sentence; other errors are
// returned as they are.
Error plainWriteError(const Error& err, std::string_view what, std::string_view then);

// The part of an error's text that a card or a notification shows: our own
// Turkish sentence, without its "(ayrıntı: …)" detail and without any
// system's or library's words (an English message, an address, an error
// number). What is left when nothing of ours remains is a general Turkish
// sentence that points to `status --details`, where the whole text is.
std::string plainSentence(std::string_view errorText);

// A configuration file that is not valid JSON: names the file and the line
// where reading stopped, says what to do, then the decoder's words.
Error damagedFileError(const Error& decoderErr, std::string_view path, std::string_view text);

// The 1-based line of the first place where `text` stops being valid JSON,
// or of its end when the text is cut short; 0 when no fault is found.
int jsonFaultLine(std::string_view text);

}  // namespace kavra
