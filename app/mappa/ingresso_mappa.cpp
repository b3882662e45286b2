/*
 * Gathers the map's input for one Bunch from its registry entry: its copies, this device's id and
 * name, the time and the sync test, plus the extra details that only the open Bunch can give.
 */
#include "app/mappa/ingresso_mappa.h"

#include <algorithm>
#include <utility>

#include "app/messages/messaggi.h"
#include "core/bunch/errori.h"
#include "core/bunch/identificativi.h"
#include "replication/registry/registro.h"
#include "replication/sync/gestore.h"

namespace tovrin {

IngressoMappa ingressoMappa(const Registro& registro, const Gestore& gestore,
                            std::string_view idBunch, std::int64_t adessoMs,
                            std::function<bool(std::string_view)> sincronizzata) {
    const std::optional<VoceRegistro> voce = registro.voce(idBunch);
    if (!voce) throw ErroreCassaforte(traduci("Bunch sconosciuto su questo dispositivo."));
    IngressoMappa in;
    in.locali = voce->copie;
    in.dispositivo = registro.dispositivo();
    in.nomeDispositivo = registro.nomeDispositivo();
    in.adessoMs = adessoMs;
    in.sincronizzata = std::move(sincronizzata);
    const auto attive = std::count_if(voce->copie.begin(), voce->copie.end(),
                                      [](const CopiaRegistro& c) { return c.attiva(); });
    // A preferred copy is set only when more than one copy is active, so a lone copy never shows
    // as preferred.
    if (attive > 1) in.preferita = voce->copiaPreferita;
    // What the Bunch knows of the other devices is read only while it is open here.
    if (Cassaforte* c = gestore.aperta(); c != nullptr && c->id() == idBunch) {
        in.sorelle = leggiSorelle(c->mappa(mappe::kSorelle));
        // copiaAttuale gives the copy the engine is using, which the map marks as in use.
        if (const auto inUso = gestore.copiaAttuale()) in.inUso = inUso->id;
    }
    return in;
}

}  // namespace tovrin
