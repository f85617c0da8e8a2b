// The holds on the pass loop and their words.
#include "sync/hold.h"

namespace kavra {

// Reduces the network state and the metering preference to one Hold, which the switches below turn
// into display text and log lines.
Hold holdFor(const NetworkState& network, bool pauseOnMetered) {
  if (!network.online) return Hold::Offline;
  if (network.metered && pauseOnMetered) return Hold::Metered;
  return Hold::None;
}

std::string holdText(Hold hold) {
  // No default case, so a compiler's switch warning can point out a Hold added later.
  switch (hold) {
    case Hold::Offline:
      return "Çevrimdışı";
    case Hold::Metered:
      return "Ölçülü bağlantıda duraklatıldı";
    case Hold::None:
      break;
  }
  return "";
}

// The references returned are to namespace-scope constants, so they never dangle.
const LogFormat& holdBeginLine(Hold hold) {
  switch (hold) {
    case Hold::Offline:
      return kOffline;
    case Hold::Metered:
      return kMeteredHold;
    case Hold::None:
      break;
  }
  return kOnline;
}

// Takes the hold being left: Metered gives kMeteredResumed.
const LogFormat& holdEndLine(Hold was) {
  switch (was) {
    case Hold::Offline:
      return kOnline;
    case Hold::Metered:
      return kMeteredResumed;
    case Hold::None:
      break;
  }
  return kOnline;
}

}  // namespace kavra
