#pragma once

#include <vector>

#include "app/comandi/registro_comandi.h"
#include "app/comandi/servizi_applicazione.h"

namespace tovrin {

// What the Bunch panel does to a known Bunch and its replicas: renaming, aligning now, the
// replica's marks (preferred, removable, dead), detaching, reattaching, removing from the list.
std::vector<Comando> comandiRepliche(ServiziApplicazione& servizi);

}  // namespace tovrin
