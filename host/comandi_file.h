#pragma once

#include <vector>

#include "host/registro_comandi.h"

namespace tovrin {

// The disk commands as rows of the command table: each runs its host/disco function on the
// thread pool, since a lock may make it wait for seconds.
std::vector<Comando> comandiFile();

}  // namespace tovrin
