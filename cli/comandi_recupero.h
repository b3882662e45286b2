#pragma once

#include <qcoro/qcorotask.h>

#include "cli/riga.h"
#include "cli/sessione.h"

namespace tovrin::cli {

// recupero crea BUNCH: a new recovery key for whoever opens, its code printed in groups; the
// older keys of the same holder stop opening wherever their blocks can be removed.
QCoro::Task<int> recupero(Sessione& s, const Riga& riga);

}  // namespace tovrin::cli
