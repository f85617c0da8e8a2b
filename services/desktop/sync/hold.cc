// The holds on the pass loop and their words.
#include "sync/hold.h"

namespace kavra {

Hold holdFor(const NetworkState& network, bool pauseOnMetered) {
  if (!network.online) return Hold::Offline;
  if (network.metered && pauseOnMetered) return Hold::Metered;
  return Hold::None;
}

std::string holdText(Hold hold) {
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

std::string_view holdBeginLine(Hold hold) {
  switch (hold) {
    case Hold::Offline:
      return kOfflineLine;
    case Hold::Metered:
      return kMeteredLine;
    case Hold::None:
      break;
  }
  return "";
}

std::string_view holdEndLine(Hold was) {
  switch (was) {
    case Hold::Offline:
      return kOnlineLine;
    case Hold::Metered:
      return kUnmeteredLine;
    case Hold::None:
      break;
  }
  return "";
}

}  // namespace kavra
