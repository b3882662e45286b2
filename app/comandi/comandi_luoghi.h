#pragma once

#include <vector>

#include "app/comandi/registro_comandi.h"
#include "app/comandi/servizi_applicazione.h"

namespace tovrin {

// Bunches and replicas brought onto this device or given a new home: creating a Bunch, adding
// an existing replica, a sister replica, converting to a file. Paths come only from the dialogs.
std::vector<Comando> comandiLuoghi(ServiziApplicazione& servizi);

}  // namespace tovrin
