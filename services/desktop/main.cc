// Program entry: hands the arguments to the command-line entry with the real window.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/system.h"
#include "terminal/cli.h"
#include "window/window.h"

int main(int argc, char** argv) {
  kavra::protectProcess();
  std::vector<std::string> args(argv + 1, argv + argc);
  return kavra::runEntry(args, [](kavra::Agent& agent, bool hidden) {
    kavra::Error err = kavra::runWindow(agent, hidden);
    // The window ends without waiting for a pass under way, and GTK and
    // WebKit keep threads of their own: the process ends here, without
    // exit handlers.
    if (err) std::fprintf(stderr, "%s\n", err.text().c_str());
    std::fflush(nullptr);
    std::_Exit(err ? 1 : 0);
    return err;
  });
}
