#pragma once

#include <vector>

#include "app/comandi/registro_comandi.h"
#include "app/comandi/servizi_applicazione.h"

namespace tovrin {

// The login check of the open Bunch for the window:
//   controllo_login: the report, the breach service asked only with the setting on, each step
//     sent as a "passo" event for the busy dialog's line; {"annullato": true} after a cancel;
//   annulla_controllo: cancels the check running now.
std::vector<Comando> comandiControllo(ServiziApplicazione& servizi);

}  // namespace tovrin
