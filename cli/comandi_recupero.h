#pragma once

#include <qcoro/qcorotask.h>

#include "cli/riga.h"
#include "cli/sessione.h"

namespace tovrin::cli {

// recupero crea BUNCH: a new recovery key for whoever opens, its code printed in groups; the
// older keys of the same holder stop opening wherever their blocks can be removed.
QCoro::Task<int> recupero(Sessione& s, const Riga& riga);

// password BUNCH: a new password (TOVRIN_NUOVA_PASSWORD, --nuova-password-file, or typed
// twice), the old one asked unless a recovery code opened; each replica's outcome printed.
QCoro::Task<int> cambiaPassword(Sessione& s, const Riga& riga);

}  // namespace tovrin::cli
