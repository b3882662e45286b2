/*
 * Whole-login operations over bodies matched by item id. Items carried over as they stand are
 * copied with Elemento::copia; items that must come back in use are rebuilt through nuovoElemento,
 * so they get a new id and `ora` as insertion time, with modo, segreto and nota taken from the old
 * item. corpoRipristinato ends by calling aggiungiMancanti, so no current item is lost.
 */
#include "core/logins/ripristino.h"

#include <algorithm>

namespace tovrin {

void aggiungiMancanti(Corpo& tenuto, const Corpo& altro, std::string_view ora) {
    // Each item of `altro` is searched by id among `tenuto`'s, so the cost grows with the product
    // of the two sizes.
    for (const Elemento& e : altro.elementi) {
        const bool presente = std::any_of(tenuto.elementi.begin(), tenuto.elementi.end(),
                                          [&](const Elemento& x) { return x.id == e.id; });
        if (presente) continue;
        Elemento copia = e.copia();
        // Items already obsolete keep their own dates; only items in use are marked from `ora`.
        if (copia.inUso()) {
            copia.obsoletoDal = std::string(ora);
            copia.dichiarato = std::string(ora);
        }
        tenuto.elementi.push_back(std::move(copia));
    }
}

Corpo corpoRipristinato(const Corpo& passato, const Corpo& attuale, std::string_view ora) {
    Corpo fatto;
    std::vector<Elemento> daRiprendere;
    for (const Elemento& e : passato.elementi) {
        const auto ora_ = std::find_if(attuale.elementi.begin(), attuale.elementi.end(),
                                       [&](const Elemento& x) { return x.id == e.id; });
        if (ora_ == attuale.elementi.end()) {
            // An item the current body lacks comes back as the past version held it.
            fatto.elementi.push_back(e.copia());
            continue;
        }
        // The current state is taken, so an obsolescence declared since then stays.
        fatto.elementi.push_back(ora_->copia());
        // In use then but obsolete now: a new copy with a new id returns the value; notaT and
        // origine are not carried.
        if (e.inUso() && !ora_->inUso()) {
            Elemento copia = nuovoElemento(e.etichetta, e.valore.copia(), ora);
            copia.modo = e.modo;
            copia.segreto = e.segreto;
            copia.nota = e.nota;
            daRiprendere.push_back(std::move(copia));
        }
    }
    // The copies go in use before the first obsolete item, as putting back in use does.
    const auto primoObsoleto = std::find_if(fatto.elementi.begin(), fatto.elementi.end(),
                                            [](const Elemento& x) { return !x.inUso(); });
    // With no obsolete item the position is the end, and the copies are appended.
    fatto.elementi.insert(primoObsoleto, std::make_move_iterator(daRiprendere.begin()),
                          std::make_move_iterator(daRiprendere.end()));
    aggiungiMancanti(fatto, attuale, ora);
    return fatto;
}

Login duplicato(const Login& origine, std::string_view descrizione, std::string_view codice,
                std::string_view ora) {
    Login nuovo;
    // The whole header is copied, times, obsolescence and unknown fields included; only code,
    // description, `creato` and origin change.
    nuovo.testata = origine.testata;
    nuovo.testata.codice = std::string(codice);
    nuovo.testata.attributo("descrizione").v = std::string(descrizione);
    nuovo.testata.creato = std::string(ora);
    nuovo.testata.origine.reset();
    for (const Elemento& e : origine.corpo.elementi) {
        // Obsolete items are left out of the copy.
        if (!e.inUso()) continue;
        Elemento copia = nuovoElemento(e.etichetta, e.valore.copia(), ora);
        copia.modo = e.modo;
        copia.segreto = e.segreto;
        copia.nota = e.nota;
        nuovo.corpo.elementi.push_back(std::move(copia));
    }
    return nuovo;
}

}  // namespace tovrin
