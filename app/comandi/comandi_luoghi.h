#pragma once

#include <vector>

#include "app/comandi/registro_comandi.h"
#include "app/comandi/servizi_applicazione.h"

namespace tovrin {

// Bunches and replicas brought onto this device or given a new home: creating a Bunch, adding
// an existing replica, a sister replica. A path is acted on only when a host dialog handed it
// out for that use (fileScelto, cartellaScelta).
std::vector<Comando> comandiLuoghi(ServiziApplicazione& servizi);

}  // namespace tovrin
