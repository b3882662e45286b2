#pragma once

#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/comandi/registro_comandi.h"
#include "app/comandi/servizi_applicazione.h"
#include "replication/places/riferimento_luogo.h"
#include "replication/registry/valore_registro.h"

namespace tovrin {

// Bunches and replicas brought onto this device or given a new home: creating a Bunch, adding
// an existing replica, a sister replica. A path is acted on only when a host dialog handed it
// out for that use (fileScelto, cartellaScelta).
// The place of a new Bunch file in a folder the folder dialog handed out, named after the label
// and never over an existing file; a folder tovrin must not write in is refused.
QCoro::Task<RiferimentoLuogo> nuovoFile(ServiziApplicazione& servizi, std::string cartella,
                                        std::string etichetta);

// A Bunch as the page's creation and addition flows take it back: id, label, fingerprint.
nlohmann::json bunchPerPagina(const VoceRegistro& voce);

std::vector<Comando> comandiLuoghi(ServiziApplicazione& servizi);

}  // namespace tovrin
