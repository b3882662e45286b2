#pragma once

#include <qcoro/qcorotask.h>

#include "cli/riga.h"
#include "cli/sessione.h"

namespace tovrin::cli {

// google accedi [--account EMAIL] | account | dimentica ACCOUNT: signing this device in to
// Google Drive in the browser, the accounts it knows, and forgetting one's permission.
QCoro::Task<int> google(Sessione& s, const Riga& riga);

}  // namespace tovrin::cli
