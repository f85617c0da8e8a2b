// The real binary on a folder it connected itself to the development server:
// Muhasebe/mizan.csv in a temporary folder, the configuration in its cfg/.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sync/store/config_files.h"
#include "testing/devserver_fixture.h"
#include "testing/process.h"
#include "testing/tempdir.h"

namespace kavra::testing {

class ConnectedCli : public ::testing::Test {
 protected:
  ConnectedCli() {
    writeSettled(dir.sub("Muhasebe/mizan.csv"), "hesap;borc\n100;5\n");
    ProcessResult c = kavra({"connect", "--server", server.url(), "--code", server.issueCode(),
                             "--folder", dir.sub("Muhasebe")});
    EXPECT_EQ(c.status, 0) << c.err;
    auto cfg = loadConfig(configPath());
    if (!cfg.err && !cfg.value.folders().empty()) folderID = cfg.value.folders()[0].ID;
  }

  std::string configPath() const { return dir.sub("cfg/desktop.json"); }
  // The program with `args`, on this configuration.
  std::vector<std::string> argv(std::vector<std::string> args) const {
    args.insert(args.begin(), KAVRA_BINARY);
    args.push_back("--config");
    args.push_back(configPath());
    return args;
  }
  ProcessResult kavra(std::vector<std::string> args) const {
    return runProcess(argv(std::move(args)), opts());
  }
  // A home of its own, UTC, and no configuration folder from the caller.
  ProcessOptions opts() const {
    return {{{"HOME", dir.sub("home")}, {"TZ", "UTC"}}, {"XDG_CONFIG_HOME"}, dir.path()};
  }

  TempDir dir;
  DevServerFixture server;
  std::string folderID;  // the connected folder's
};

}  // namespace kavra::testing
