#pragma once

#include <vector>

#include "app/comandi/registro_comandi.h"
#include "app/comandi/risposte_browser.h"
#include "app/comandi/servizi_applicazione.h"
#include "host/appunti.h"
#include "host/dialoghi.h"
#include "host/indirizzi.h"
#include "host/uscita.h"

namespace tovrin {

// Every command the window's page may call. No row takes a file or folder path: the page
// runs whatever code reaches it, so the disk commands (host/disco) stay with the C++ engine,
// which calls them directly. Paths reach the page only as the dialogs' answers. The host's
// rows and the application's; docs/comandi.md lists them all.
std::vector<Comando> comandiPagina(GuardiaUscita& guardia, Dialoghi& dialoghi,
                                   const Browser& browser, Appunti& appunti,
                                   ServiziApplicazione& servizi, RisposteBrowser& risposte);

}  // namespace tovrin
