#pragma once

#include <vector>

#include "app/comandi/registro_comandi.h"
#include "app/comandi/servizi_applicazione.h"

namespace tovrin {

// Google Drive from the window: whether it is available, the accounts, signing in, and
// Bunches and replicas on Drive (new, existing by identifier or link, brought over from
// Google's desktop folder, a folder replica moved to Drive online).
std::vector<Comando> comandiDrive(ServiziApplicazione& servizi);

}  // namespace tovrin
