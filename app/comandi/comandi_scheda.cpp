/*
 * Builds the commands behind one login's card in the open Bunch. Read commands take the Cassaforte
 * from `aperta` and turn its header, body, version list or attribute history into JSON for the
 * page. Write commands load the current header and body, change them with the login helpers, and
 * hand the result to `gestore().salva` or `elimina` as QCoro coroutines. No state is kept between
 * calls: every command fetches the open Bunch again and fails with `ErroreCassaforte` when there
 * is none. `comandiScheda` registers each command with its typed arguments and a sync or async
 * handler that captures `servizi` by reference.
 */
#include "app/comandi/comandi_scheda.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "app/comandi/comandi_utenti.h"
#include "app/messages/messaggi.h"
#include "core/bunch/cassaforte.h"
#include "core/bunch/errori.h"
#include "core/bunch/orologio.h"
#include "core/crypto/spazi_js.h"
#include "core/logins/login.h"
#include "core/logins/normalizza.h"
#include "core/logins/ripristino.h"
#include "core/logins/salvataggio.h"
#include "core/logins/tempo.h"
#include "core/logins/totp.h"
#include "replication/sync/gestore.h"

namespace tovrin {

namespace {

using json = nlohmann::json;

// Both messages go through `traduci` before being thrown, so these strings are what `traduci`
// receives, not the text the user finally sees.
constexpr const char* kLoginInesistente = "Login inesistente.";
constexpr const char* kElementoInesistente = "Elemento inesistente.";

// An absent value becomes JSON null rather than a missing key, so the page and the tests can check
// `is_null()` on fields such as `obsoletoDal` and `origine`.
json opzionale(const std::optional<std::string>& valore) {
    return valore ? json(*valore) : json(nullptr);
}

// Every command starts here, so none of them runs without an open Bunch; the throw is what a
// command returns as its failure.
Cassaforte& aperta(ServiziApplicazione& servizi) {
    Cassaforte* c = servizi.gestore().aperta();
    if (!c) throw ErroreCassaforte(traduci("Nessun Bunch aperto."));
    return *c;
}

// Linear search of the list from `elenco(true)`; returns a pointer into that list, or nullptr when
// no row has this `rec`, so the pointer is only as good as the list it points into.
const VoceElenco* rigaDi(Cassaforte& c, std::string_view rec) {
    const auto& voci = c.elenco(true);
    const auto it =
        std::find_if(voci.begin(), voci.end(), [&](const VoceElenco& v) { return v.rec == rec; });
    return it == voci.end() ? nullptr : &*it;
}

// Uses the manager's clock rather than the system one, so a test that sets that clock sees exactly
// `isoDaMs(orario.adessoMs())`.
std::string adesso(ServiziApplicazione& servizi) {
    return isoDaMs(servizi.gestore().orario().adessoMs());
}

// A date the user gave for an obsolescence; empty or unreadable means now.
std::string dataOAdesso(ServiziApplicazione& servizi, const std::optional<std::string>& dal) {
    if (dal) {
        // The round trip through milliseconds normalises the input: a date-only "YYYY-MM-DD" comes
        // back as "YYYY-MM-DDT00:00:00.000Z", while text `msDaIso` cannot read, such as "ieri",
        // falls through to now.
        if (const auto ms = msDaIso(*dal)) return isoDaMs(*ms);
    }
    return adesso(servizi);
}

// Attributes go out as an array of `{v, t}` pairs in header order; `obsoleto` is null when the
// login was never declared obsolete, and its `dal` is null when the date is unknown.
json testataPerPagina(const Testata& t) {
    json attr = json::array();
    for (const Attributo& a : t.attr)
        attr.push_back({{"v", a.v}, {"t", a.t}});
    json obsoleto = nullptr;
    if (t.obsoleto)
        obsoleto = {{"dal", opzionale(t.obsoleto->dal)}, {"dichiarato", t.obsoleto->dichiarato}};
    return {{"codice", t.codice},
            {"attr", std::move(attr)},
            {"etichette", t.etichette},
            {"creato", t.creato},
            {"modificato", t.modificato},
            {"obsoleto", std::move(obsoleto)},
            {"origine", opzionale(t.origine)}};
}

// `vuoto` is computed from the stored value, so the page can tell an empty item from a hidden one
// even when `valore` is left out.
json elementoPerPagina(const Elemento& e, bool riservata) {
    json j = {{"id", e.id},
              {"etichetta", e.etichetta},
              {"modo", e.modo},
              {"segreto", e.segreto},
              {"nota", e.nota},
              {"inserito", e.inserito},
              {"obsoletoDal", opzionale(e.obsoletoDal)},
              {"origine", opzionale(e.origine)},
              {"vuoto", e.valore.vista().empty()}};
    // What anyone looking at the screen may read; a secret, and a 2FA seed even when it was
    // not saved as one, come only when asked for.
    const auto totp = totpDiElemento(e);
    // All three must hold for the value to go out: an unsecret item under reserved mode gets no
    // `valore`, and neither does a seed saved with `segreto` false.
    if (!e.segreto && !riservata && !totp) j["valore"] = std::string(e.valore.testo());
    // A seed in use shows its live code.
    if (e.inUso()) {
        if (totp) {
            // `chi` joins issuer and account with " · ": issuer "X" and account "y" give "X · y",
            // account alone gives "y", neither gives an empty string; only the digit count and
            // this label go out, never the seed.
            std::string chi = totp->emittente.value_or("");
            if (totp->account) chi += (chi.empty() ? "" : " · ") + *totp->account;
            j["totp"] = {{"cifre", totp->cifre}, {"chi", chi}};
        }
    }
    return j;
}

// The write a deletion deleted: what a deleted login's card shows and its restore takes back.
std::optional<std::string> ultimaScrittura(Cassaforte& c, const VoceElenco& riga) {
    // `dopo` turns true at the row's own version; the first later entry that is not a deletion is
    // the answer. Returns nullopt when the row's version is not listed or only deletions follow
    // it.
    bool dopo = false;
    for (const Versione& v : c.versioni(riga.rec)) {
        if (v.op == riga.versione)
            dopo = true;
        else if (dopo && v.tipo != "elimina")
            return v.op;
    }
    return std::nullopt;
}

// A `rec` that has no row gives `{"trovato": false}` and nothing else, which the page uses to tell
// a missing login from one that fails to load.
json scheda(ServiziApplicazione& servizi, const std::string& rec,
            std::optional<std::string> versione) {
    Cassaforte& c = aperta(servizi);
    const VoceElenco* riga = rigaDi(c, rec);
    if (!riga) return {{"trovato", false}};
    json j = {{"trovato", true},
              {"rec", rec},
              {"eliminato", riga->eliminato},
              {"conflitti", riga->conflitti},
              {"codiceDoppio", riga->codiceDoppio},
              {"passata", nullptr}};
    // Passing the row's own version is not "past": with `versione` equal to `riga->versione`,
    // `passata` stays false and the card stays editable.
    const bool passata = versione && *versione != riga->versione;
    if (passata) j["passata"] = {{"op", *versione}, {"quando", isoDaMs(tempoDi(*versione))}};
    // A deleted login with no version asked for shows its last write, so the card has content and
    // "Mostra" can read values from that version.
    if (!versione && riga->eliminato) versione = ultimaScrittura(c, *riga);
    std::shared_ptr<const Testata> testata;
    std::optional<Corpo> corpo;
    try {
        testata = c.testataLogin(
            rec, versione ? std::optional<std::string_view>(*versione) : std::nullopt);
        // A header missing for the asked version replaces the whole answer, dropping the row marks
        // already put in `j`.
        if (!testata) return {{"trovato", true}, {"versioneMancante", true}};
        corpo = c.corpo(rec, versione ? std::optional<std::string_view>(*versione) : std::nullopt);
    } catch (const Errore& e) {
        j["errore"] = e.what();
        return j;
    }
    j["testata"] = testataPerPagina(*testata);
    // The version the items come from, for "Mostra": a past one, or a deleted login's last.
    j["versione"] = opzionale(versione);
    json elementi = json::array();
    // A missing body leaves `elementi` an empty array, so the page always gets the key.
    if (corpo) {
        const bool riservata = servizi.impostazioni().riservata();
        for (const Elemento* e : ordinaElementi(corpo->elementi))
            elementi.push_back(elementoPerPagina(*e, riservata));
    }
    j["elementi"] = std::move(elementi);
    // A reader of someone else's login sees it, and only that.
    j["modificabile"] = !riga->eliminato && !passata && c.puoModificare(rec);
    // Filled for every card, including past and deleted ones.
    j["chiLoVede"] = chiLoVedePerPagina(c, rec);
    return j;
}

// One item of the current body, or of a past version.
const Elemento& elementoIn(const Corpo& corpo, std::string_view id) {
    // The first item with a matching id; an unknown id is an error, not an empty result.
    const auto it = std::find_if(corpo.elementi.begin(), corpo.elementi.end(),
                                 [&](const Elemento& e) { return e.id == id; });
    if (it == corpo.elementi.end()) throw ErroreCassaforte(traduci(kElementoInesistente));
    return *it;
}

// Returns a copy the caller may change and pass to `salva`; a login with no current body counts as
// nonexistent.
Corpo corpoAttuale(Cassaforte& c, const std::string& rec) {
    std::optional<Corpo> corpo = c.corpo(rec);
    if (!corpo) throw ErroreCassaforte(traduci(kLoginInesistente));
    return std::move(*corpo);
}

// `return *t` copies the shared header, so the changes callers make never touch the Cassaforte's
// own copy.
Testata testataAttuale(Cassaforte& c, const std::string& rec) {
    const auto t = c.testataLogin(rec);
    if (!t) throw ErroreCassaforte(traduci(kLoginInesistente));
    return *t;
}

// Can read a past version's item, which is how a past or deleted card shows a secret. Reserved
// mode is not checked here.
json valore(ServiziApplicazione& servizi, const std::string& rec, const std::string& id,
            const std::optional<std::string>& versione) {
    Cassaforte& c = aperta(servizi);
    const std::optional<Corpo> corpo =
        c.corpo(rec, versione ? std::optional<std::string_view>(*versione) : std::nullopt);
    if (!corpo) throw ErroreCassaforte(traduci(kLoginInesistente));
    // The user asked to see it: the one way a secret reaches the page.
    return json(std::string(elementoIn(*corpo, id).valore.testo()));
}

// A single-item change saved at once, the other replicas reached in the background.
QCoro::Task<void> salvaCorpo(ServiziApplicazione& servizi, std::string rec, Corpo corpo) {
    Cassaforte& c = aperta(servizi);
    // The header is read fresh because `salva` takes both header and body, while the item commands
    // change only the body.
    Testata testata = testataAttuale(c, rec);
    OpzioniSalva opzioni;
    opzioni.sottofondo = true;
    co_await servizi.gestore().salva(std::move(rec), std::move(testata), std::move(corpo),
                                     std::move(opzioni));
}

// Only an item in use can be replaced. `sostituisci` returns the new item; the old one stays,
// obsolete from `dal` or from now. The note is trimmed, so "  x  " is saved as "x".
QCoro::Task<json> sostituisciElemento(ServiziApplicazione& servizi, std::string rec, std::string id,
                                      BufferSicuro nuovo, std::optional<std::string> dal,
                                      std::string nota) {
    Corpo corpo = corpoAttuale(aperta(servizi), rec);
    if (elementoIn(corpo, id).obsoletoDal) throw ErroreCassaforte(traduci(kElementoInesistente));
    Elemento& nuovoElemento =
        sostituisci(corpo, id, dataOAdesso(servizi, dal), std::move(nuovo), adesso(servizi));
    nuovoElemento.nota = std::string(rifilaJs(nota));
    co_await salvaCorpo(servizi, std::move(rec), std::move(corpo));
    co_return json(nullptr);
}

QCoro::Task<json> obsoletoElemento(ServiziApplicazione& servizi, std::string rec, std::string id,
                                   std::optional<std::string> dal) {
    Corpo corpo = corpoAttuale(aperta(servizi), rec);
    // Same lookup as `elementoIn`, but it needs a mutable iterator. A missing id and an already
    // obsolete item give the same error.
    auto it = std::find_if(corpo.elementi.begin(), corpo.elementi.end(),
                           [&](const Elemento& e) { return e.id == id; });
    if (it == corpo.elementi.end() || it->obsoletoDal)
        throw ErroreCassaforte(traduci(kElementoInesistente));
    dichiaraObsoleto(*it, dataOAdesso(servizi, dal), adesso(servizi));
    co_await salvaCorpo(servizi, std::move(rec), std::move(corpo));
    co_return json(nullptr);
}

// The reverse of `obsoletoElemento`: only an obsolete item can be put back, and `rimettiInUso`
// does the rest with the current time.
QCoro::Task<json> rimettiElemento(ServiziApplicazione& servizi, std::string rec, std::string id) {
    Corpo corpo = corpoAttuale(aperta(servizi), rec);
    if (!elementoIn(corpo, id).obsoletoDal) throw ErroreCassaforte(traduci(kElementoInesistente));
    rimettiInUso(corpo, id, adesso(servizi));
    co_await salvaCorpo(servizi, std::move(rec), std::move(corpo));
    co_return json(nullptr);
}

// Like `rigaDi`, but throws for an unknown `rec`, for commands that need the row to exist.
const VoceElenco& rigaCerta(Cassaforte& c, std::string_view rec) {
    const VoceElenco* riga = rigaDi(c, rec);
    if (!riga) throw ErroreCassaforte(traduci(kLoginInesistente));
    return *riga;
}

json versioni(ServiziApplicazione& servizi, const std::string& rec) {
    Cassaforte& c = aperta(servizi);
    // Keyed by version op. `operator[]` below gives an empty list for a version with no recorded
    // changes, so every entry carries a `cambiati` array.
    std::map<std::string, std::vector<std::string>> cambiati;
    for (CambiVersione& v : c.attributiCambiati(rec))
        cambiati[v.op] = std::move(v.attributi);
    json lista = json::array();
    for (const Versione& v : c.versioni(rec))
        lista.push_back({{"op", v.op},
                         {"quando", isoDaMs(tempoDi(v.hlc))},
                         {"tipo", v.tipo},
                         {"corrente", v.corrente},
                         {"inConflitto", v.inConflitto},
                         {"cambiati", cambiati[v.op]}});
    return lista;
}

// The current version beside the ones written at the same time elsewhere: the code, the
// attributes and the items in use of each, every field and item marked where they do not all
// agree. A secret's value stays here; only whether it differs goes out.
json confronta(ServiziApplicazione& servizi, const std::string& rec) {
    Cassaforte& c = aperta(servizi);
    // One version being compared: its list entry, its header and its body.
    struct Lato {
        Versione v;
        std::shared_ptr<const Testata> testata;
        Corpo corpo;
    };
    std::vector<Lato> lati;
    for (const Versione& v : c.versioni(rec)) {
        // Deletions have nothing to show, and only the current version and those in conflict with
        // it are compared.
        if (v.tipo == "elimina" || !(v.corrente || v.inConflitto)) continue;
        auto testata = c.testataLogin(rec, v.op);
        std::optional<Corpo> corpo = c.corpo(rec, v.op);
        // A version whose header or body cannot be read is left out of the comparison silently,
        // without an error.
        if (!testata || !corpo) continue;
        lati.push_back({v, std::move(testata), std::move(*corpo)});
    }
    // The current one first.
    std::stable_partition(lati.begin(), lati.end(), [](const Lato& l) { return l.v.corrente; });

    // Ids and the `segreto` flag are not compared, so the same item saved on two sides with equal
    // label, note and value counts as equal.
    const auto uguali = [](const Elemento& a, const Elemento& b) {
        return a.etichetta == b.etichetta && a.nota == b.nota &&
               a.valore.testo() == b.valore.testo();
    };
    // True when every side has an equal item in use. In the tests, `utente` and `pin` are on both
    // sides, so they are not marked; an `email` only one side added is marked.
    const auto ovunque = [&](const Elemento& e) {
        return std::all_of(lati.begin(), lati.end(), [&](const Lato& l) {
            return std::any_of(l.corpo.elementi.begin(), l.corpo.elementi.end(),
                               [&](const Elemento& x) { return x.inUso() && uguali(x, e); });
        });
    };
    // Index 0 is the code and index i is `attr[i-1]`, which relies on each header having one
    // attribute per name in `nomiAttributi`, in the same order.
    const auto campo = [](const Testata& t, std::size_t i) -> const std::string& {
        return i == 0 ? t.codice : t.attr[i - 1].v;
    };
    std::vector<std::string> diversi;
    for (std::size_t i = 0; i <= nomiAttributi.size(); ++i) {
        // Each side is compared with the first, which the partition made the current one. With no
        // sides, `all_of` is true and `diversi` stays empty.
        const bool tutti = std::all_of(lati.begin(), lati.end(), [&](const Lato& l) {
            return campo(*l.testata, i) == campo(*lati.front().testata, i);
        });
        if (!tutti) diversi.emplace_back(i == 0 ? "codice" : nomiAttributi[i - 1]);
    }

    const bool riservata = servizi.impostazioni().riservata();
    json versioni = json::array();
    for (const Lato& l : lati) {
        json elementi = json::array();
        for (const Elemento* e : ordinaElementi(l.corpo.elementi)) {
            if (!e->inUso()) continue;
            json j = elementoPerPagina(*e, riservata);
            // A side-by-side view shows no live code; `valore` still follows `elementoPerPagina`'s
            // rule, so a secret's value is never in this answer.
            j.erase("totp");
            j["diverso"] = !ovunque(*e);
            elementi.push_back(std::move(j));
        }
        json attr = json::array();
        for (const Attributo& a : l.testata->attr)
            attr.push_back(a.v);
        versioni.push_back({{"op", l.v.op},
                            {"quando", isoDaMs(tempoDi(l.v.hlc))},
                            {"corrente", l.v.corrente},
                            {"codice", l.testata->codice},
                            {"attr", std::move(attr)},
                            {"elementi", std::move(elementi)}});
    }
    return {{"versioni", std::move(versioni)}, {"diversi", std::move(diversi)}};
}

// The attribute name is checked before the Bunch is touched, so an unknown name fails even when no
// Bunch is open.
json storia(ServiziApplicazione& servizi, const std::string& rec, const std::string& attributo) {
    if (!indiceAttributo(attributo)) throw ErroreCassaforte(traduci("Attributo sconosciuto."));
    json lista = json::array();
    for (const VoceStoria& v : aperta(servizi).storiaAttributo(rec, attributo))
        lista.push_back({{"v", v.v}, {"t", v.t}, {"op", v.op}, {"corrente", v.corrente}});
    return lista;
}

// `unisce` lists the versions this save supersedes; only `tieniQuesta` fills it. `obsoletoLogin`
// is the one caller that passes `sottofondo` false.
QCoro::Task<void> salvaLogin(ServiziApplicazione& servizi, std::optional<std::string> rec,
                             Testata testata, Corpo corpo, bool sottofondo,
                             std::vector<std::string> unisce = {}) {
    OpzioniSalva opzioni;
    opzioni.sottofondo = sottofondo;
    opzioni.unisce = std::move(unisce);
    co_await servizi.gestore().salva(std::move(rec), std::move(testata), std::move(corpo),
                                     std::move(opzioni));
}

// A past version, or a deleted login's last write, becomes the current one; the items added
// since come along, obsolete.
QCoro::Task<json> ripristina(ServiziApplicazione& servizi, std::string rec,
                             std::optional<std::string> versione) {
    Cassaforte& c = aperta(servizi);
    const VoceElenco& riga = rigaCerta(c, rec);
    const bool eliminato = riga.eliminato;
    // An explicit version wins; otherwise only a deleted login has a default (its last write), and
    // a live one with no version is an error.
    if (!versione) versione = eliminato ? ultimaScrittura(c, riga) : std::nullopt;
    if (!versione) throw ErroreCassaforte(traduci("Versione non disponibile."));
    const auto testata = c.testataLogin(rec, *versione);
    std::optional<Corpo> corpo = c.corpo(rec, *versione);
    if (!testata || !corpo) throw ErroreCassaforte(traduci("Versione non disponibile."));
    // For a live login, `corpoRipristinato` merges in the current body, so items added since come
    // back obsolete; a deleted login's last write is saved as it stands.
    if (!eliminato) {
        if (const std::optional<Corpo> attuale = c.corpo(rec))
            corpo = corpoRipristinato(*corpo, *attuale, adesso(servizi));
    }
    co_await salvaLogin(servizi, rec, *testata, std::move(*corpo), true);
    co_return json(nullptr);
}

// Concurrent versions: the current one stays, with every item only they had.
QCoro::Task<json> tieniQuesta(ServiziApplicazione& servizi, std::string rec) {
    Cassaforte& c = aperta(servizi);
    Testata testata = testataAttuale(c, rec);
    Corpo corpo = corpoAttuale(c, rec);
    std::vector<std::string> superate;
    for (const Versione& v : c.versioni(rec)) {
        // Only the other side of each conflict is merged; its op goes into `superate` even when
        // its body cannot be read, so the save still closes that conflict.
        if (!v.inConflitto || v.corrente) continue;
        if (const std::optional<Corpo> altro = c.corpo(rec, v.op))
            aggiungiMancanti(corpo, *altro, adesso(servizi));
        superate.push_back(v.op);
    }
    co_await salvaLogin(servizi, rec, std::move(testata), std::move(corpo), true,
                        std::move(superate));
    co_return json(nullptr);
}

QCoro::Task<json> obsoletoLogin(ServiziApplicazione& servizi, std::string rec, bool obsoleto,
                                std::optional<std::string> dal) {
    Cassaforte& c = aperta(servizi);
    Testata testata = testataAttuale(c, rec);
    if (obsoleto) {
        Obsolescenza o;
        if (dal) {
            // Unlike `dataOAdesso`, an absent or unreadable date leaves `dal` empty, meaning
            // "since an unknown date", not now; `dichiarato` is always now.
            if (const auto ms = msDaIso(*dal)) o.dal = isoDaMs(*ms);
        }
        o.dichiarato = adesso(servizi);
        testata.obsoleto = std::move(o);
    } else {
        testata.obsoleto.reset();
    }
    co_await salvaLogin(servizi, rec, std::move(testata), corpoAttuale(c, rec), false);
    co_return json(nullptr);
}

QCoro::Task<json> duplica(ServiziApplicazione& servizi, std::string rec) {
    Cassaforte& c = aperta(servizi);
    Login origine{testataAttuale(c, rec), corpoAttuale(c, rec)};
    // The title is the description when it is not blank once trimmed, else the code: description
    // "Banca" gives "Banca (copia)".
    const std::string& descrizione = origine.testata.attributo("descrizione").v;
    const std::string titolo = rifilaJs(descrizione).empty() ? origine.testata.codice : descrizione;
    // Every live code goes to `prossimoCodice`, so the copy gets a code no live login has.
    const std::set<std::string> vivi = c.codici();
    Login copia = duplicato(origine, traduci("{0} (copia)", titolo),
                            prossimoCodice(std::vector<std::string>(vivi.begin(), vivi.end())),
                            adesso(servizi));
    OpzioniSalva opzioni;
    opzioni.sottofondo = true;
    // A null `rec` is passed; the returned string is what the command answers, and the tests open
    // the copy with it.
    const std::string nuovo = co_await servizi.gestore().salva(
        std::nullopt, std::move(copia.testata), std::move(copia.corpo), std::move(opzioni));
    co_return json(nuovo);
}

// One attribute edited in place; an equal value (after trimming) saves nothing.
QCoro::Task<json> salvaAttributo(ServiziApplicazione& servizi, std::string rec,
                                 std::string attributo, std::string valore) {
    // The name is checked before the Bunch is opened, so "colore" fails with "Attributo
    // sconosciuto.".
    if (!indiceAttributo(attributo)) throw ErroreCassaforte(traduci("Attributo sconosciuto."));
    Cassaforte& c = aperta(servizi);
    Testata testata = testataAttuale(c, rec);
    std::string& attuale = testata.attributo(attributo).v;
    // Both sides are trimmed before comparing: stored "Intesa" against " Intesa " gives `salvato`
    // false and no new version.
    if (rifilaJs(attuale) == rifilaJs(valore)) co_return json{{"salvato", false}};
    // Copied before the overwrite because `attuale` refers into `testata`.
    const std::string prima = attuale;
    attuale = std::string(rifilaJs(valore));
    co_await salvaLogin(servizi, rec, std::move(testata), corpoAttuale(c, rec), true);
    co_return json{{"salvato", true}, {"prima", prima}};
}

QCoro::Task<json> elimina(ServiziApplicazione& servizi, std::string rec) {
    // Called only for its throw, so an unknown `rec` gets "Login inesistente." rather than
    // whatever the manager would do with it.
    rigaCerta(aperta(servizi), rec);
    co_await servizi.gestore().elimina(std::move(rec));
    co_return json(nullptr);
}

// Reads the current body only. An item that is not a seed is an error, which is what the page gets
// when it asks for a code from an ordinary item.
ParametriTotp totpDi(ServiziApplicazione& servizi, const std::string& rec, const std::string& id) {
    const Corpo corpo = corpoAttuale(aperta(servizi), rec);
    std::optional<ParametriTotp> totp = totpDiElemento(elementoIn(corpo, id));
    if (!totp) throw ErroreCassaforte(traduci("Questo elemento non contiene un codice 2FA."));
    return std::move(*totp);
}

json codiceTotp(ServiziApplicazione& servizi, const std::string& rec, const std::string& id) {
    // The code is worked out at the manager's clock, so `secondi` counts down within the
    // `periodo`.
    const CodiceTotp c =
        codiceAttuale(totpDi(servizi, rec, id), servizi.gestore().orario().adessoMs());
    return {{"codice", c.codice}, {"secondi", c.secondiRimasti}, {"periodo", c.periodo}};
}

}  // namespace

// Every handler captures `servizi` by reference, so `servizi` must outlive the returned commands.
// Arguments with a trailing `true` may be omitted, as the tests do with `versione` and `dal`.
std::vector<Comando> comandiScheda(ServiziApplicazione& servizi) {
    using T = TipoArgomento;
    return {
        {"scheda_login",
         {{"rec", T::testo}, {"versione", T::testoONull, true}},
         TipoRisultato::json,
         GestoreSincrono([&servizi](const Argomenti& a) -> Risultato {
             return scheda(servizi, a.testo("rec"), a.testoONull("versione"));
         })},
        {"valore_elemento",
         {{"rec", T::testo}, {"elemento", T::testo}, {"versione", T::testoONull, true}},
         TipoRisultato::json,
         GestoreSincrono([&servizi](const Argomenti& a) -> Risultato {
             return valore(servizi, a.testo("rec"), a.testo("elemento"), a.testoONull("versione"));
         })},
        {"sostituisci_elemento",
         {{"rec", T::testo},
          {"elemento", T::testo},
          {"valore", T::segreto},
          {"dal", T::testoONull, true},
          {"nota", T::testoONull, true}},
         TipoRisultato::json,
         GestoreAsincrono([&servizi](Argomenti a) -> QCoro::Task<Risultato> {
             // A missing note becomes an empty string, and the value is taken as a `segreto`
             // argument, not as plain text.
             json fatto = co_await sostituisciElemento(servizi, a.testo("rec"), a.testo("elemento"),
                                                       a.segreto("valore"), a.testoONull("dal"),
                                                       a.testoONull("nota").value_or(""));
             co_return fatto;
         })},
        {"obsoleto_elemento",
         {{"rec", T::testo}, {"elemento", T::testo}, {"dal", T::testoONull, true}},
         TipoRisultato::json,
         GestoreAsincrono([&servizi](Argomenti a) -> QCoro::Task<Risultato> {
             json fatto = co_await obsoletoElemento(servizi, a.testo("rec"), a.testo("elemento"),
                                                    a.testoONull("dal"));
             co_return fatto;
         })},
        {"versioni_login",
         {{"rec", T::testo}},
         TipoRisultato::json,
         GestoreSincrono([&servizi](const Argomenti& a) -> Risultato {
             return versioni(servizi, a.testo("rec"));
         })},
        {"confronta_versioni",
         {{"rec", T::testo}},
         TipoRisultato::json,
         GestoreSincrono([&servizi](const Argomenti& a) -> Risultato {
             return confronta(servizi, a.testo("rec"));
         })},
        {"storia_attributo",
         {{"rec", T::testo}, {"attributo", T::testo}},
         TipoRisultato::json,
         GestoreSincrono([&servizi](const Argomenti& a) -> Risultato {
             return storia(servizi, a.testo("rec"), a.testo("attributo"));
         })},
        {"ripristina_login",
         {{"rec", T::testo}, {"versione", T::testoONull, true}},
         TipoRisultato::json,
         GestoreAsincrono([&servizi](Argomenti a) -> QCoro::Task<Risultato> {
             json fatto = co_await ripristina(servizi, a.testo("rec"), a.testoONull("versione"));
             co_return fatto;
         })},
        {"tieni_questa",
         {{"rec", T::testo}},
         TipoRisultato::json,
         GestoreAsincrono([&servizi](Argomenti a) -> QCoro::Task<Risultato> {
             json fatto = co_await tieniQuesta(servizi, a.testo("rec"));
             co_return fatto;
         })},
        {"obsoleto_login",
         {{"rec", T::testo}, {"obsoleto", T::booleano}, {"dal", T::testoONull, true}},
         TipoRisultato::json,
         GestoreAsincrono([&servizi](Argomenti a) -> QCoro::Task<Risultato> {
             json fatto = co_await obsoletoLogin(servizi, a.testo("rec"), a.booleano("obsoleto"),
                                                 a.testoONull("dal"));
             co_return fatto;
         })},
        {"duplica_login",
         {{"rec", T::testo}},
         TipoRisultato::json,
         GestoreAsincrono([&servizi](Argomenti a) -> QCoro::Task<Risultato> {
             json nuovo = co_await duplica(servizi, a.testo("rec"));
             co_return nuovo;
         })},
        {"salva_attributo",
         {{"rec", T::testo}, {"attributo", T::testo}, {"valore", T::testo}},
         TipoRisultato::json,
         GestoreAsincrono([&servizi](Argomenti a) -> QCoro::Task<Risultato> {
             json fatto = co_await salvaAttributo(servizi, a.testo("rec"), a.testo("attributo"),
                                                  a.testo("valore"));
             co_return fatto;
         })},
        {"elimina_login",
         {{"rec", T::testo}},
         TipoRisultato::json,
         GestoreAsincrono([&servizi](Argomenti a) -> QCoro::Task<Risultato> {
             json fatto = co_await elimina(servizi, a.testo("rec"));
             co_return fatto;
         })},
        {"codice_totp",
         {{"rec", T::testo}, {"elemento", T::testo}},
         TipoRisultato::json,
         GestoreSincrono([&servizi](const Argomenti& a) -> Risultato {
             return codiceTotp(servizi, a.testo("rec"), a.testo("elemento"));
         })},
        {"copia_codice_totp",
         {{"rec", T::testo}, {"elemento", T::testo}},
         TipoRisultato::json,
         GestoreSincrono([&servizi](const Argomenti& a) -> Risultato {
             // The code is worked out as for `codice_totp`, but the answer is whatever
             // `copiaValore` returns, so the code itself is not sent back.
             const json c = codiceTotp(servizi, a.testo("rec"), a.testo("elemento"));
             return servizi.copiaValore(BufferSicuro::daTesto(c["codice"].get<std::string>()),
                                        true);
         })},
        {"rimetti_elemento",
         {{"rec", T::testo}, {"elemento", T::testo}},
         TipoRisultato::json,
         GestoreAsincrono([&servizi](Argomenti a) -> QCoro::Task<Risultato> {
             json fatto = co_await rimettiElemento(servizi, a.testo("rec"), a.testo("elemento"));
             co_return fatto;
         })},
    };
}

}  // namespace tovrin
