#pragma once

#include <vector>

#include "app/comandi/registro_comandi.h"
#include "app/comandi/servizi_applicazione.h"

namespace tovrin {

// The Bunch password, for the page: cambia_password rebuilds the open Bunch under a new
// password in every replica it reaches and answers what became of each, after the same
// strength rule the creation obeys.
std::vector<Comando> comandiPassword(ServiziApplicazione& s);

}  // namespace tovrin
