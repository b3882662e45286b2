#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <string>

#include "app/tools/controllo_login.h"
#include "app/tools/violazioni_rete.h"

namespace tovrin {

class Gestore;

struct OpzioniControllo {
    // Without leave the breach check does not run, nothing leaves the device and the report
    // says the check is off.
    std::optional<PermessoViolazioni> violazioni;
    // The breach service: address, wait, cancel, progress. Its clock is the engine's when none.
    OpzioniViolazioni rete;
    // The busy dialog's steps, translated: "Leggo i login.", then the breach service's.
    std::function<void(const std::string&)> passo;
};

// The login check of the Bunch open in the engine: every login in use is decrypted once
// (deleted and obsolete ones, and those that do not decrypt, are left out), checked, and its
// values wiped before anything waits; then the breach service is asked when leave is given. A
// failure of the breach service is kept in the report, beside the rest; a cancel ends the whole
// check with ErroreViolazioni (annullato). ErroreCassaforte when no Bunch is open.
QCoro::Task<Rapporto> controllaBunchAperto(Gestore& gestore, OpzioniControllo opzioni = {});

}  // namespace tovrin
