#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/bunch/luogo.h"
#include "core/logins/unione.h"

namespace tovrin {

// Drops entries into a replica of a Bunch without its password: sealed to the Bunch's deposit
// key (the one a drop code names, when given), written into in/ for whoever opens the Bunch
// next. Returns the deposit's file name. Raises ErroreDeposito, and writes nothing, when the
// place holds no Bunch, the Bunch has no key or several, the code is wrong, or there is
// nothing to deposit.
QCoro::Task<std::string> deposita(Luogo& luogo, const std::vector<Voce>& voci, std::string da,
                                  std::optional<std::string> codiceBuca, std::int64_t adessoMs);

}  // namespace tovrin
