// The words of the program, in one table: each word's name, what it does in
// a line, and its flags. `help` lists it, the entry knows its words from it,
// and the tests hold the shell completion, the manual pages and each word's
// own flag listing to it, so that a word or a flag is added here once.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kavra {

struct CommandFlag {
  std::string_view name;   // without the dashes
  std::string_view value;  // what it takes, as the manual writes it; "" for a switch
};

struct Command {
  std::string_view name;
  std::string_view summary;  // Turkish, one line; tr() gives the chosen language
  std::span<const CommandFlag> flags;
  // The first words (connect, run, once, status, remove, window) write their
  // flag listings and complaints as they always have, the same bytes in
  // every language on pipes; the words added since speak Turkish (English
  // when chosen), listing and complaints alike.
  bool firstWord = false;
};

// Every word, in the order `help` lists them.
std::span<const Command> commands();
// The word's entry; none for a word the program does not know.
const Command* findCommand(std::string_view word);

// The listing of `kavra-desktop help`, in the chosen language.
std::string helpText();

}  // namespace kavra
