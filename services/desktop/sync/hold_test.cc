#include "sync/hold.h"

#include <gtest/gtest.h>

namespace kavra {
namespace {

TEST(Hold, FromTheNetworkAndThePreference) {
  struct Case {
    bool online, metered, pauseOnMetered;
    Hold want;
  } cases[] = {
      {true, false, false, Hold::None},     {true, false, true, Hold::None},
      {true, true, false, Hold::None},      {true, true, true, Hold::Metered},
      {false, false, false, Hold::Offline}, {false, true, true, Hold::Offline},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(holdFor({c.online, c.metered}, c.pauseOnMetered), c.want)
        << c.online << c.metered << c.pauseOnMetered;
  }
  // Nothing known (no bus, no NetworkManager) is the network as before.
  EXPECT_EQ(holdFor(NetworkState{}, true), Hold::None);
}

TEST(Hold, EveryHoldIsShownAndLogged) {
  EXPECT_EQ(holdText(Hold::Offline), "Çevrimdışı");
  EXPECT_EQ(holdText(Hold::None), "");
  for (Hold h : {Hold::Offline, Hold::Metered}) EXPECT_FALSE(holdText(h).empty());
  // Each hold begins and ends with a line of its own kind.
  EXPECT_EQ(holdBeginLine(Hold::Offline).code.code, "offline");
  EXPECT_EQ(holdEndLine(Hold::Offline).code.code, "online");
  EXPECT_EQ(holdBeginLine(Hold::Metered).code.code, "metered-hold");
  EXPECT_EQ(holdEndLine(Hold::Metered).code.code, "metered-resumed");
}

}  // namespace
}  // namespace kavra
