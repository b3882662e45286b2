/*
 * Turns the alignment step and outcome enums into their fixed texts, and keeps the per-replica
 * entries of a progress record. Entries are found by id with a linear search, updated in place
 * from a decided outcome, and removed by id. voce returns a pointer into copie, so removing
 * entries can invalidate pointers taken earlier.
 */
#include "replication/sync/sincronizzazione.h"

#include <algorithm>

namespace tovrin {

std::string_view testoPasso(Passo passo) {
    switch (passo) {
        case Passo::cerco:
            return "cerco";
        case Passo::elenchi:
            return "elenchi";
        case Passo::copio:
            return "copio";
        case Passo::controllo:
            return "controllo";
        case Passo::fine:
            return "fine";
    }
    // Reached only for a value outside the listed enumerators, which then reads as the last step.
    return "fine";
}

std::string_view testoEsitoSincronizzazione(EsitoSincronizzazione esito) {
    switch (esito) {
        case EsitoSincronizzazione::ok:
            return "ok";
        case EsitoSincronizzazione::parziale:
            return "parziale";
        case EsitoSincronizzazione::errore:
            return "errore";
    }
    return "errore";
}

std::string_view VoceSincronizzazione::testoStato() const {
    return stato ? tovrin::testoStato(*stato) : std::string_view("attesa");
}

VoceSincronizzazione* Sincronizzazione::voce(std::string_view id) {
    auto it = std::find_if(copie.begin(), copie.end(),
                           [&](const VoceSincronizzazione& v) { return v.id == id; });
    // The first entry with a matching id is returned; a later entry with the same id is never
    // reached here.
    return it == copie.end() ? nullptr : &*it;
}

const VoceSincronizzazione* Sincronizzazione::voce(std::string_view id) const {
    auto it = std::find_if(copie.begin(), copie.end(),
                           [&](const VoceSincronizzazione& v) { return v.id == id; });
    return it == copie.end() ? nullptr : &*it;
}

void Sincronizzazione::decidi(const EsitoCopia& deciso) {
    VoceSincronizzazione* v = voce(deciso.id);
    // An outcome for a replica with no entry, such as one already dropped by togli, is ignored.
    if (!v) return;
    v->stato = deciso.stato;
    v->ricevuti = deciso.ricevuti;
    // A replica in line never keeps an error text, even when the outcome carries one.
    v->errore = deciso.stato == StatoCopia::allineata ? std::nullopt : deciso.errore;
    v->causa = causaDi(deciso);
}

void Sincronizzazione::togli(std::string_view id) {
    // Removes every entry with that id, not only the first.
    std::erase_if(copie, [&](const VoceSincronizzazione& v) { return v.id == id; });
}

}  // namespace tovrin
