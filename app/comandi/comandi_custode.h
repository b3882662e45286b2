#pragma once

#include <vector>

#include "app/comandi/registro_comandi.h"
#include "app/comandi/servizi_applicazione.h"

namespace tovrin {

// The password keeper, for the page: biometria_stato says whether the system can check the
// user, biometria_conservati which Bunches keep their password, biometria_dimentica forgets
// some or all of them. Keeping and reading happen inside the opening (apri_bunch): a kept
// password never travels to the page.
std::vector<Comando> comandiCustode(ServiziApplicazione& s);

}  // namespace tovrin
