/*
 * Merges an entry from an import or deposit into a login's header and body. It returns the merged
 * pair with counts of items added, ignored and made obsolete. Attributes only fill empty ones.
 * Incoming items are first reconciled so that each label keeps at most one in use, then matched
 * one by one against the body by normalised label and value. The label list and last-change time
 * are recomputed from the merged body at the end.
 */
#include "core/logins/unione.h"

#include <algorithm>

#include "core/crypto/spazi_js.h"
#include "core/logins/normalizza.h"
#include "core/logins/salvataggio.h"

namespace tovrin {

// Copies field by field so that each item's guarded value gets its own copy through copia().
Voce copiaVoce(const Voce& voce) {
    Voce copia;
    copia.codice = voce.codice;
    copia.provvisorio = voce.provvisorio;
    copia.se = voce.se;
    copia.attr = voce.attr;
    for (const ElementoVoce& e : voce.elementi) {
        copia.elementi.push_back(
            {e.etichetta, e.valore.copia(), e.modo, e.segreto, e.nota, e.obsoletoDal, e.inserito});
    }
    copia.creato = voce.creato;
    copia.modificato = voce.modificato;
    copia.obsoleto = voce.obsoleto;
    return copia;
}

EsitoUnione unisciVoce(const Login* esistente, const Voce& voce, std::string_view origine,
                       std::string_view ora) {
    const std::string n(ora);
    // t is the entry's own change time, or ora when it has none; n is always ora. A new login's
    // attributes and items are stamped with t, while an existing login's mostly take n.
    const std::string t = voce.modificato && !voce.modificato->empty() ? *voce.modificato : n;
    const bool nuovo = esistente == nullptr;

    EsitoUnione esito;
    if (nuovo) {
        esito.testata = nuovaTestata(voce.creato && !voce.creato->empty() ? *voce.creato : n);
        esito.testata.codice = normalizzaCodice(voce.codice);
        esito.testata.origine = std::string(origine);
        // true marks the login obsolete with no start date, and a string gives that date. Either
        // way, t is recorded as the declaration time.
        if (const auto* vero = std::get_if<bool>(&voce.obsoleto); vero && *vero) {
            esito.testata.obsoleto = Obsolescenza{std::nullopt, t};
        } else if (const auto* dal = std::get_if<std::string>(&voce.obsoleto)) {
            esito.testata.obsoleto = Obsolescenza{*dal, t};
        }
    } else {
        esito.testata = esistente->testata;
        esito.corpo = esistente->corpo.copia();
    }

    for (std::size_t i = 0; i < nomiAttributi.size(); ++i) {
        // Keywords are merged by paroleUnite, and every other attribute is trimmed. An empty
        // result means the entry does not set that attribute.
        const std::string entrante = nomiAttributi[i] == "paroleChiave"
                                         ? paroleUnite(voce.attr[i])
                                         : std::string(rifilaJs(voce.attr[i]));
        if (entrante.empty()) continue;
        Attributo& a = esito.testata.attr[i];
        if (a.v.empty()) {
            a = {entrante, nuovo ? t : n};
        } else if (a.v != entrante) {
            esito.attributiIgnorati.emplace_back(nomiAttributi[i]);
        }
    }

    // Of the incoming items in use that share a label, only the last stays in use.
    struct Entrante {
        const ElementoVoce* e;
        std::string etichetta;
        std::optional<std::string> obsoletoDal;
    };
    std::vector<Entrante> entranti;
    for (const auto& e : voce.elementi) {
        entranti.push_back({&e, normalizzaEtichetta(e.etichetta), e.obsoletoDal});
        // An empty obsoletoDal counts as absent, so that item is treated as in use.
        if (entranti.back().obsoletoDal && entranti.back().obsoletoDal->empty()) {
            entranti.back().obsoletoDal.reset();
        }
    }
    // With three in-use items labelled "pin", the first and second each find a later one. They
    // become obsolete since their own inserito, or t when they have none, and only the third stays
    // in use.
    for (std::size_t i = 0; i < entranti.size(); ++i) {
        if (entranti[i].obsoletoDal) continue;
        for (std::size_t j = i + 1; j < entranti.size(); ++j) {
            if (!entranti[j].obsoletoDal && entranti[j].etichetta == entranti[i].etichetta) {
                const auto& inserito = entranti[i].e->inserito;
                entranti[i].obsoletoDal = inserito && !inserito->empty() ? *inserito : t;
                break;
            }
        }
    }
    // Obsolete items are handled before in-use ones, each group in its original order.
    std::stable_partition(entranti.begin(), entranti.end(),
                          [](const Entrante& e) { return e.obsoletoDal.has_value(); });

    auto& elementi = esito.corpo.elementi;
    for (const auto& entrante : entranti) {
        if (entrante.etichetta.empty()) {
            ++esito.senzaEtichetta;  // reported, never dropped in silence
            continue;
        }
        const ElementoVoce& e = *entrante.e;
        const std::string inseritoVoce = e.inserito && !e.inserito->empty() ? *e.inserito : t;
        Elemento nuovoEl;
        nuovoEl.id = nuovoIdElemento(n);
        nuovoEl.etichetta = entrante.etichetta;
        nuovoEl.valore = e.valore.copia();
        nuovoEl.modo = e.modo.empty() ? "chiaro" : e.modo;
        nuovoEl.segreto = e.segreto.value_or(false);
        nuovoEl.nota = e.nota;
        nuovoEl.origine = std::string(origine);
        if (!e.nota.empty()) nuovoEl.notaT = inseritoVoce;

        auto stessa = [&](const Elemento& x) {
            return normalizzaEtichetta(x.etichetta) == entrante.etichetta;
        };
        // An obsolete item already in the history with the same label and value is skipped;
        // otherwise it is appended.
        if (entrante.obsoletoDal) {
            const bool presente = std::any_of(elementi.begin(), elementi.end(), [&](const auto& x) {
                return !x.inUso() && stessa(x) && stessoValore(x.valore, e.valore);
            });
            if (presente) {
                ++esito.ignorati;
                continue;
            }
            nuovoEl.obsoletoDal = entrante.obsoletoDal;
            nuovoEl.dichiarato = t;
            nuovoEl.inserito = inseritoVoce;
            elementi.push_back(std::move(nuovoEl));
            ++esito.aggiunti;
            continue;
        }
        const auto inUso = std::find_if(elementi.begin(), elementi.end(),
                                        [&](const auto& x) { return x.inUso() && stessa(x); });
        if (inUso != elementi.end() && stessoValore(inUso->valore, e.valore)) {
            ++esito.ignorati;
            continue;
        }
        // A value older than the one in use (an old export, a deposit overtaken by an edit)
        // does not bring it back: it joins the history, obsolete since the newer one came.
        if (inUso != elementi.end() && inseritoVoce < inUso->inserito) {
            const bool presente = std::any_of(elementi.begin(), elementi.end(), [&](const auto& x) {
                return !x.inUso() && stessa(x) && stessoValore(x.valore, e.valore);
            });
            if (presente) {
                ++esito.ignorati;
                continue;
            }
            // The older value's end is the moment the current one was inserted.
            nuovoEl.obsoletoDal = inUso->inserito;
            nuovoEl.dichiarato = t;
            nuovoEl.inserito = inseritoVoce;
            elementi.push_back(std::move(nuovoEl));
            ++esito.aggiunti;
            continue;
        }
        // The item in use is declared obsolete in place, and the new one is inserted just before
        // it. With no item in use, the new one goes before the first item not in use, or at the
        // end.
        auto dove = elementi.end();
        if (inUso != elementi.end()) {
            dichiaraObsoleto(*inUso, t, n);
            ++esito.resiObsoleti;
            dove = inUso;
        } else {
            dove = std::find_if(elementi.begin(), elementi.end(),
                                [](const auto& x) { return !x.inUso(); });
        }
        // An existing login stamps the new item with ora rather than the entry's time.
        nuovoEl.inserito = nuovo ? inseritoVoce : n;
        elementi.insert(dove, std::move(nuovoEl));
        ++esito.aggiunti;
    }

    esito.testata.etichette = etichetteInUso(esito.corpo);
    esito.testata.modificato = ultimaModifica(esito.testata, esito.corpo);
    return esito;
}

}  // namespace tovrin
