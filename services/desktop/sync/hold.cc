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

std::string holdBeginLine(Hold hold) {
  switch (hold) {
    case Hold::Offline:
      return "çevrimdışı: ağ bağlantısı yok; bağlantı gelince eşitleme kendiliğinden başlayacak";
    case Hold::Metered:
      return "bağlantı ölçülü (kotalı): eşitleme, ayar gereği ölçülü olmayan bir bağlantıya kadar "
             "bekliyor";
    case Hold::None:
      break;
  }
  return "";
}

std::string holdEndLine(Hold was) {
  switch (was) {
    case Hold::Offline:
      return "ağ bağlantısı geldi; eşitleme başlıyor";
    case Hold::Metered:
      return "bağlantı artık ölçülü değil; eşitleme başlıyor";
    case Hold::None:
      break;
  }
  return "";
}

}  // namespace kavra
