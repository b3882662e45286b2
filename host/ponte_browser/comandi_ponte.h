#pragma once

#include <vector>

#include "app/browser/manifesti.h"
#include "app/comandi/registro_comandi.h"

namespace tovrin {

// browser_collega, browser_scollega, browser_collegati: the manifests of the browsers found
// for this user, pointing at `programma`.
std::vector<Comando> comandiPonte(std::vector<BrowserNoto> browser, std::string programma);

}  // namespace tovrin
