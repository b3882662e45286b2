/*
 * Checks and stamps a login before it is saved, and edits a body's items without deleting or
 * altering any saved one. A caller runs validaLogin against the previous body, which throws
 * ErroreLogin on the first broken rule, and preparaSalvataggio, which normalises code, attribute
 * values and labels and stamps only what changed with `ora`, so unchanged parts keep their earlier
 * times. sostituisci and rimettiInUso only change which items are in use, by declaring items
 * obsolete and inserting fresh ones with new ids.
 */
#include "core/logins/salvataggio.h"

#include <algorithm>

#include "core/crypto/spazi_js.h"
#include "core/logins/normalizza.h"

namespace tovrin {

namespace {

std::string virgolette(std::string_view testo) {
    return "«" + std::string(testo) + "»";
}

std::string elenco(const std::vector<std::string>& etichette) {
    std::string s;
    for (const auto& e : etichette) {
        if (!s.empty()) s += ", ";
        s += virgolette(e);
    }
    return s;
}

// The template must contain {0}; only its first occurrence is replaced.
std::string riempi(std::string_view modello, std::string_view valore) {
    std::string testo(modello);
    testo.replace(testo.find("{0}"), 3, valore);
    return testo;
}

// A null body, as for a new login, finds nothing; otherwise the first item with this id.
const Elemento* trova(const Corpo* corpo, std::string_view id) {
    if (corpo == nullptr) return nullptr;
    for (const auto& e : corpo->elementi) {
        if (e.id == id) return &e;
    }
    return nullptr;
}

// An unknown id throws here, before the caller has changed anything.
std::size_t posizione(const Corpo& corpo, std::string_view id) {
    for (std::size_t i = 0; i < corpo.elementi.size(); ++i) {
        if (corpo.elementi[i].id == id) return i;
    }
    throw ErroreLogin("Elemento inesistente.");
}

std::string valoreAttributo(std::size_t i, const std::string& v) {
    return nomiAttributi[i] == "paroleChiave" ? paroleUnite(v) : std::string(rifilaJs(v));
}

}  // namespace

// The checks run in a fixed order and only the first failure is raised, so an empty description
// hides a bad code.
void validaLogin(const Testata& testata, const Corpo& corpo, const Corpo* precedente) {
    if (rifilaJs(testata.attributo("descrizione").v).empty()) {
        throw ErroreLogin("Manca la descrizione.");
    }
    if (!codiceValido(testata.codice)) {
        throw ErroreLogin(riempi(
            "Codice non valido: {0}. Usa lettere minuscole, cifre e . _ - @ + (al massimo 80).",
            virgolette(testata.codice)));
    }
    for (const auto& e : corpo.elementi) {
        if (e.etichetta.empty()) throw ErroreLogin("Un elemento è senza etichetta.");
        if (e.etichetta != normalizzaEtichetta(e.etichetta)) {
            throw ErroreLogin(riempi("Etichetta non normalizzata: {0}.", virgolette(e.etichetta)));
        }
    }
    if (const auto doppie = etichetteDoppie(corpo.elementi); !doppie.empty()) {
        throw ErroreLogin(riempi(
            "Due elementi in uso con la stessa etichetta: {0}. Dichiara obsoleto quello vecchio.",
            elenco(doppie)));
    }
    // Ids must be unique across all items, obsolete ones included, while labels clash only among
    // items in use.
    for (std::size_t i = 0; i < corpo.elementi.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (corpo.elementi[i].id == corpo.elementi[j].id) {
                throw ErroreLogin("Due elementi con lo stesso identificativo.");
            }
        }
    }
    if (precedente == nullptr) return;
    std::vector<std::string> mancanti;
    // Every saved id must survive, so an emptied body lists all previous labels in their stored
    // order.
    for (const auto& p : precedente->elementi) {
        if (trova(&corpo, p.id) == nullptr) mancanti.push_back(p.etichetta);
    }
    if (!mancanti.empty()) {
        throw ErroreLogin(
            riempi("Gli elementi non si cancellano: dichiara obsoleto {0}.", elenco(mancanti)));
    }
    // Items new to this body are skipped; a saved one keeps value, label, secrecy and mode, and
    // may change its note only while in use.
    for (const auto& e : corpo.elementi) {
        const Elemento* p = trova(precedente, e.id);
        if (p == nullptr) continue;
        const std::string nome = virgolette(p->etichetta);
        if (!stessoValore(e.valore, p->valore) || e.etichetta != p->etichetta) {
            throw ErroreLogin(
                riempi("Gli elementi salvati non si modificano: per {0} usa Sostituisci.", nome));
        }
        if (e.segreto != p->segreto || e.modo != p->modo) {
            throw ErroreLogin(riempi(
                "I contrassegni di un elemento salvato (segreto, mnemonico) non si cambiano: per "
                "{0} usa Sostituisci.",
                nome));
        }
        // An obsolete item's start date is fixed; clearing it to bring the item back also differs
        // and is refused, so that path goes through rimettiInUso.
        if (!p->inUso() && e.obsoletoDal != p->obsoletoDal) {
            throw ErroreLogin(riempi(
                "La data d'obsolescenza di {0} non si cambia; per riprenderlo usa Rimetti in uso "
                "(crea una copia in uso).",
                nome));
        }
        if (!p->inUso() && e.nota != p->nota) {
            throw ErroreLogin(riempi("La nota di un elemento obsoleto ({0}) non si cambia.", nome));
        }
    }
}

// The previous header's attr list is indexed in parallel with this one. An unchanged normalised
// value keeps the whole earlier entry, time included; a changed one takes ora; for a new login the
// caller's time stays unless empty.
Login preparaSalvataggio(Testata testata, Corpo corpo, const Testata* testataPrecedente,
                         const Corpo* corpoPrecedente, std::string_view ora) {
    const std::string n(ora);
    testata.codice = normalizzaCodice(testata.codice);
    for (std::size_t i = 0; i < testata.attr.size(); ++i) {
        Attributo& a = testata.attr[i];
        const std::string valore = valoreAttributo(i, a.v);
        if (testataPrecedente != nullptr && testataPrecedente->attr[i].v == valore) {
            a = testataPrecedente->attr[i];
        } else if (testataPrecedente != nullptr) {
            a = {valore, n};
        } else {
            a = {valore, a.t.empty() ? n : a.t};
        }
    }
    // A saved item moves inserito to ora only when value or label changed, and notaT only when the
    // note changed; a new item gets ora wherever no time was given.
    for (auto& e : corpo.elementi) {
        e.etichetta = normalizzaEtichetta(e.etichetta);
        const Elemento* p = trova(corpoPrecedente, e.id);
        if (p != nullptr) {
            const bool cambiato = !stessoValore(e.valore, p->valore) || e.etichetta != p->etichetta;
            e.inserito = cambiato ? n : p->inserito;
            if (e.nota != p->nota) e.notaT = n;
        } else {
            if (e.inserito.empty()) e.inserito = n;
            if (!e.nota.empty() && (!e.notaT || e.notaT->empty())) e.notaT = n;
        }
        // The declaration time is filled once, when an item first goes obsolete without one; items
        // in use drop any declaration.
        const bool eraObsoleto = p != nullptr && !p->inUso();
        if (!e.inUso() && !eraObsoleto && (!e.dichiarato || e.dichiarato->empty())) {
            e.dichiarato = n;
        }
        if (e.inUso()) e.dichiarato.reset();
    }
    testata.etichette = etichetteInUso(corpo);
    // The same obsolescence date as before keeps the earlier declaration time; a new date keeps a
    // given time or takes ora.
    if (testata.obsoleto) {
        const auto& prima = testataPrecedente != nullptr ? testataPrecedente->obsoleto
                                                         : std::optional<Obsolescenza>{};
        if (prima && prima->dal == testata.obsoleto->dal) {
            testata.obsoleto->dichiarato = prima->dichiarato;
        } else if (testata.obsoleto->dichiarato.empty()) {
            testata.obsoleto->dichiarato = n;
        }
    }
    testata.modificato = ultimaModifica(testata, corpo);
    return {std::move(testata), std::move(corpo)};
}

std::vector<std::string> etichetteInUso(const Corpo& corpo) {
    std::vector<std::string> etichette;
    for (const auto& e : corpo.elementi) {
        if (e.inUso()) etichette.push_back(e.etichetta);
    }
    return etichette;
}

// Times compare as strings, so the fixed-width ISO form the tests use gives time order; empty ones
// are ignored, and obsolescence dates count only through their declaration times.
std::string ultimaModifica(const Testata& testata, const Corpo& corpo) {
    std::string massimo = testata.creato;
    auto considera = [&](const std::string& t) {
        if (!t.empty() && t > massimo) massimo = t;
    };
    for (const auto& a : testata.attr)
        considera(a.t);
    if (testata.obsoleto) considera(testata.obsoleto->dichiarato);
    for (const auto& e : corpo.elementi) {
        considera(e.inserito);
        if (e.notaT) considera(*e.notaT);
        if (e.dichiarato) considera(*e.dichiarato);
    }
    return massimo;
}

// The new item takes the old one's index and pushes it one place back, so each new value sits just
// before what it replaced; it gets a fresh id and no note. The in-use check precedes any change.
Elemento& sostituisci(Corpo& corpo, std::string_view id, std::string_view dal,
                      BufferSicuro nuovoValore, std::string_view ora) {
    const std::size_t i = posizione(corpo, id);
    Elemento& vecchio = corpo.elementi[i];
    if (!vecchio.inUso()) throw ErroreLogin("L'elemento è già obsoleto.");
    Elemento nuovo;
    nuovo.id = nuovoIdElemento(ora);
    nuovo.etichetta = vecchio.etichetta;
    nuovo.valore = std::move(nuovoValore);
    nuovo.modo = vecchio.modo;
    nuovo.segreto = vecchio.segreto;
    nuovo.inserito = ora;
    dichiaraObsoleto(vecchio, dal, ora);
    return *corpo.elementi.insert(corpo.elementi.begin() + static_cast<std::ptrdiff_t>(i),
                                  std::move(nuovo));
}

// Unlike sostituisci, the copy keeps the note. Example: [username, nuova2, nuova1 obsolete,
// segreta obsolete] taking segreta back makes nuova2 obsolete, so the first obsolete item is at 1
// and the copy lands there.
Elemento& rimettiInUso(Corpo& corpo, std::string_view id, std::string_view ora) {
    const std::size_t i = posizione(corpo, id);
    const Elemento& obsoleto = corpo.elementi[i];
    if (obsoleto.inUso()) throw ErroreLogin("L'elemento è già in uso.");
    Elemento copia;
    copia.id = nuovoIdElemento(ora);
    copia.etichetta = obsoleto.etichetta;
    copia.valore = obsoleto.valore.copia();
    copia.modo = obsoleto.modo;
    copia.segreto = obsoleto.segreto;
    copia.nota = obsoleto.nota;
    copia.inserito = ora;
    const std::string etichetta = normalizzaEtichetta(obsoleto.etichetta);
    for (auto& e : corpo.elementi) {
        if (e.inUso() && normalizzaEtichetta(e.etichetta) == etichetta) {
            dichiaraObsoleto(e, ora, ora);
        }
    }
    const auto primoObsoleto = std::find_if(corpo.elementi.begin(), corpo.elementi.end(),
                                            [](const Elemento& e) { return !e.inUso(); });
    return *corpo.elementi.insert(primoObsoleto, std::move(copia));
}

void dichiaraObsoleto(Elemento& elemento, std::string_view dal, std::string_view ora) {
    elemento.obsoletoDal = std::string(dal);
    elemento.dichiarato = std::string(ora);
}

// Obsolete items go latest obsoletoDal first; the stable sort keeps stored order among equal
// dates. The pointers point into elementi.
std::vector<const Elemento*> ordinaElementi(const std::vector<Elemento>& elementi) {
    std::vector<const Elemento*> inUso, obsoleti;
    for (const auto& e : elementi)
        (e.inUso() ? inUso : obsoleti).push_back(&e);
    std::stable_sort(obsoleti.begin(), obsoleti.end(), [](const Elemento* a, const Elemento* b) {
        return *a->obsoletoDal > *b->obsoletoDal;
    });
    inUso.insert(inUso.end(), obsoleti.begin(), obsoleti.end());
    return inUso;
}

// Obsolete items are skipped, and labels are compared after normalizzaEtichetta, so "A" repeats
// "a".
std::vector<std::string> etichetteDoppie(const std::vector<Elemento>& elementi) {
    // Listed in the order in which each label turns out to be repeated.
    std::vector<std::string> viste, doppie;
    for (const auto& e : elementi) {
        if (!e.inUso()) continue;
        std::string etichetta = normalizzaEtichetta(e.etichetta);
        if (std::find(viste.begin(), viste.end(), etichetta) == viste.end()) {
            viste.push_back(std::move(etichetta));
        } else if (std::find(doppie.begin(), doppie.end(), etichetta) == doppie.end()) {
            doppie.push_back(std::move(etichetta));
        }
    }
    return doppie;
}

}  // namespace tovrin
