#pragma once

#include <qcoro/qcorotask.h>

#include "cli/riga.h"
#include "cli/sessione.h"

namespace tovrin::cli {

// browser collega|scollega|collegati [--programma PATH]: the browsers' native-messaging
// manifests, pointing at the window program (beside tovrin-cli unless named).
QCoro::Task<int> browser(Sessione& s, const Riga& riga);

}  // namespace tovrin::cli
