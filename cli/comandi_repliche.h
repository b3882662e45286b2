#pragma once

#include <qcoro/qcorotask.h>

#include "cli/riga.h"
#include "cli/sessione.h"

namespace tovrin::cli {

// The commands on Bunches and their replicas, which need no password: the list of known
// Bunches, the replica operations, the full alignment and the transfer file.
QCoro::Task<int> bunch(Sessione& s, const Riga& riga);
QCoro::Task<int> replica(Sessione& s, const Riga& riga);
QCoro::Task<int> sincronizza(Sessione& s, const Riga& riga);
QCoro::Task<int> trasferimento(Sessione& s, const Riga& riga);

}  // namespace tovrin::cli
