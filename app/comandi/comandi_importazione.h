#pragma once

#include <vector>

#include "app/comandi/registro_comandi.h"
#include "app/comandi/servizi_applicazione.h"

namespace tovrin {

// Import, export and deposits, for the page: importa_leggi, importa_esegui, importa_annulla,
// nome_esportazione, esporta, deposita_leggi, deposita_esegui, depositi_ricevuti,
// foglio_importazione. Files are
// only those the host's dialogs handed out; what a file holds stays here, and the page sees
// counts only.
std::vector<Comando> comandiImportazione(ServiziApplicazione& s);

}  // namespace tovrin
