// Program entry: hands the arguments to the command-line entry with the real window.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/visible.h"
#include "platform/system.h"
#include "terminal/cli.h"
#include "window/window.h"

int main(int argc, char** argv) {
  // Before anything opens a file: a closed standard stream would hand its
  // number to the next file opened, and log lines would be written into it.
  kavra::reopenClosedStandardStreams();
  kavra::protectProcess();
  std::vector<std::string> args(argv + 1, argv + argc);
  return kavra::runEntry(args, [](kavra::Agent& agent, bool hidden) {
    kavra::Error err = kavra::runWindow(agent, hidden);
    // A pass or a page call may still be running when the window quits; the
    // process ends here instead of tearing the agent down underneath it.
    if (err)
      std::fprintf(stderr, "%s\n", kavra::forStderr(err.text(), kavra::visibleControls).c_str());
    std::fflush(nullptr);
    std::_Exit(err ? 1 : 0);
    return err;
  });
}
