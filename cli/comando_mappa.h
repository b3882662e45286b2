#pragma once

#include <qcoro/qcorotask.h>

#include "cli/riga.h"
#include "cli/sessione.h"

namespace tovrin::cli {

// The replica map of a Bunch: which devices see which replicas, the bridges, and how a replica
// known only elsewhere is reached from here. Opens the Bunch, whose own list knows the other
// devices.
QCoro::Task<int> mappa(Sessione& s, const Riga& riga);

}  // namespace tovrin::cli
