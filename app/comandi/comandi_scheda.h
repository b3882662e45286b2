#pragma once

#include <vector>

#include "app/comandi/registro_comandi.h"
#include "app/comandi/servizi_applicazione.h"

namespace tovrin {

// One login of the open Bunch as its card shows it, and what the card does to it:
//   scheda_login: the header, the row's marks and the items, their values only when they are
//     neither secret nor hidden by the reserved mode (a secret value reaches the page only
//     through valore_elemento, when the user asks to see it);
//   valore_elemento: one item's value, for "Mostra";
//   sostituisci_elemento, obsoleto_elemento, rimetti_elemento: the single-item saves;
//   versioni_login, storia_attributo: the login's versions and one attribute's values;
//   confronta_versioni: the current version beside its concurrent ones, differences marked;
//   ripristina_login, tieni_questa, obsoleto_login, duplica_login, salva_attributo,
//   elimina_login: the whole-login operations, none of which loses an item.
std::vector<Comando> comandiScheda(ServiziApplicazione& servizi);

}  // namespace tovrin
