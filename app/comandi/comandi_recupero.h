#pragma once

#include <vector>

#include "app/comandi/registro_comandi.h"
#include "app/comandi/servizi_applicazione.h"

namespace tovrin {

// Recovery keys, for the page: recupero_nuovo makes a code for the open Bunch and answers the
// sheet (the code, its number, the QR drawing), recupero_attiva writes it once the person typed
// its last group back (recupero_confronta tells the page when it does), recupero_annulla
// forgets it; recupero_controlla reads a code being typed to open with. The code waits here,
// never kept by the page, and goes at the next lock.
std::vector<Comando> comandiRecupero(ServiziApplicazione& s);

}  // namespace tovrin
