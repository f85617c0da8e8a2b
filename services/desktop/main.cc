// Program entry: hands the arguments to the command-line entry with the real window.
#include <string>
#include <vector>

#include "cli.h"
#include "window.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return kavra::runEntry(args, [](kavra::Agent& agent, bool hidden) {
    return kavra::runWindow(agent, hidden);
  });
}
