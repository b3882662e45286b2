#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/comandi/registro_comandi.h"
#include "app/comandi/servizi_applicazione.h"
#include "replication/places/cartelle_sincronizzate.h"

namespace tovrin {

// What the Bunch panel does to a known Bunch and its replicas: renaming, aligning now, the
// replica's marks (preferred, removable, dead), detaching, reattaching, removing from the list.
std::vector<Comando> comandiRepliche(ServiziApplicazione& servizi);

// The entries of a replica's menu that apply to it now. The commands refuse what is not here,
// so the menu and the refusals cannot drift apart.
struct AzioniReplica {
    bool viva = false;               // declared dead: it may be brought back
    std::optional<bool> rimovibile;  // the removable mark, when it may be toggled
    bool morta = false;              // it may be declared dead
    bool mortaChiusa = false;        // ... but only once its Bunch is open here
    bool preferita = false;          // it may become the one opened first
    bool dissocia = false;           //
    bool riassocia = false;          //
    bool converti = false;           // a folder replica of the earlier format, still in use
    bool ultima = false;             // the last replica this device knows of the Bunch
};
// Raises ErroreCassaforte for a Bunch or replica this device does not know.
AzioniReplica azioniReplica(ServiziApplicazione& servizi, std::string_view idBunch,
                            std::string_view idCopia);

}  // namespace tovrin
