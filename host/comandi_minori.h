#pragma once

#include <vector>

#include "app/comandi/registro_comandi.h"

namespace tovrin {

// Commands that only the phone edition carries out (sharing, Drive tokens from the phone's
// accounts, the system autofill) and the self-test steps. The desktop registers them with
// fixed answers so that every edition has the same command table.
std::vector<Comando> comandiMinori();

}  // namespace tovrin
