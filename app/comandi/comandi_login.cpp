/*
 * Builds the commands behind the login list and its search: the listing, a search with quick
 * filters and a per-field search, the per-field dialog's checks and suggestions, and the editing
 * of the search text with filter tokens. Each listing answer carries marcaElenco, the Bunch id
 * with its segment count. One StatoRicerca shared by the search commands keeps the searcher's
 * memory and drops it when another Bunch is searched. Chips work on the search text alone, through
 * tokens that tokenPerValore builds, tokenPresente finds and alternaToken or aggiungiToken add or
 * remove.
 */
#include "app/comandi/comandi_login.h"

#include <algorithm>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "app/messages/messaggi.h"
#include "app/ricerca/confronto.h"
#include "app/ricerca/elementi_in_chiaro.h"
#include "app/ricerca/ricerca.h"
#include "core/bunch/cassaforte.h"
#include "core/bunch/errori.h"
#include "core/logins/login.h"
#include "core/logins/suggerimenti.h"
#include "replication/sync/gestore.h"

namespace tovrin {

namespace {

using json = nlohmann::json;

// The quick filter of one type value shows for the most frequent ones only.
constexpr std::size_t kTipiMostrati = 8;
// Suggestions the per-field dialog gets for one field: the most frequent, enough to choose
// from, and few enough that the dialog opens at once over ten thousand logins.
constexpr std::size_t kSuggerimenti = 1000;

// Tokens that the status chips put into the search text.
constexpr std::string_view kConflitto = "stato:conflitto";
constexpr std::string_view kDepositato = "stato:depositato";
constexpr std::string_view kEliminato = "stato:eliminato";

// Whitespace as in the C locale, checked by hand over its six characters.
bool spazio(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

Cassaforte& aperta(ServiziApplicazione& servizi) {
    Cassaforte* c = servizi.gestore().aperta();
    if (!c) throw ErroreCassaforte(traduci("Nessun Bunch aperto."));
    return *c;
}

// A login counts as in conflict when it has conflicts or its code is shared.
bool inConflitto(const VoceElenco& v) {
    return v.conflitti > 0 || v.codiceDoppio;
}

// A login came from a deposit when its origin text begins with "deposito"; with no origin it was
// not deposited.
bool depositato(const Testata& t) {
    return t.origine && t.origine->starts_with("deposito");
}

// Only header data goes to the page: attribute values, labels, dates and flags, nothing from the
// body.
json rigaPerPagina(const VoceElenco& v) {
    const Testata& t = *v.testata;
    json attr = json::array();
    for (const Attributo& a : t.attr)
        attr.push_back(a.v);
    json obsoleto = nullptr;
    // obsoleto is null for a current login. For an obsolete one it is an object whose dal is null
    // when no date is recorded.
    if (t.obsoleto) obsoleto = {{"dal", t.obsoleto->dal ? json(*t.obsoleto->dal) : json(nullptr)}};
    return {{"rec", v.rec},
            {"codice", t.codice},
            {"attr", std::move(attr)},
            {"etichette", t.etichette},
            {"creato", t.creato},
            {"modificato", t.modificato},
            {"obsoleto", std::move(obsoleto)},
            {"eliminato", v.eliminato},
            {"conflitto", v.conflitti > 0},
            {"codiceDoppio", v.codiceDoppio},
            {"depositato", depositato(t)}};
}

json chip(std::size_t n, std::string_view token, std::string_view testo) {
    // premuto tells whether the token already stands in the search text as a whole word.
    return {{"n", n}, {"token", token}, {"premuto", tokenPresente(testo, token)}};
}

// The quick filters' counts over the whole listing, with the tokens they add to the search
// text and whether each is there now.
json filtri(const std::vector<VoceElenco>& voci, std::string_view testo) {
    std::size_t vivi = 0, obsoleti = 0, conflitti = 0, depositati = 0, eliminati = 0;
    std::vector<std::pair<std::string, std::size_t>> tipi;  // in list order
    std::map<std::string, std::size_t> postoTipo;
    for (const VoceElenco& v : voci) {
        // Deleted logins count only among the deleted; every other counter covers the living ones.
        if (v.eliminato) {
            ++eliminati;
            continue;
        }
        ++vivi;
        const Testata& t = *v.testata;
        if (t.obsoleto) ++obsoleti;
        if (inConflitto(v)) ++conflitti;
        if (depositato(t)) ++depositati;
        const std::string& tipo = t.attributo("tipo").v;
        if (tipo.empty()) continue;
        // postoTipo maps each type to its slot in tipi. A type seen for the first time gets a new
        // slot with count zero, and every sighting adds one. Example: types A, B, A give
        // [(A,2),(B,1)].
        const auto [it, nuovo] = postoTipo.try_emplace(tipo, tipi.size());
        if (nuovo) tipi.emplace_back(tipo, 0);
        ++tipi[it->second].second;
    }
    // The most frequent first; ties keep the list order.
    std::stable_sort(tipi.begin(), tipi.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    // Only the eight most frequent types become chips; at the cut, ties keep the earlier types in
    // the list.
    if (tipi.size() > kTipiMostrati) tipi.resize(kTipiMostrati);
    json tipiJ = json::array();
    for (const auto& [valore, n] : tipi) {
        json c = chip(n, tokenPerValore("tipo", valore, false), testo);
        c["valore"] = valore;
        tipiJ.push_back(std::move(c));
    }
    return {{"vivi", vivi},
            {"obsoleti", obsoleti},
            {"conflitto", chip(conflitti, kConflitto, testo)},
            {"tipi", std::move(tipiJ)},
            {"depositati", chip(depositati, kDepositato, testo)},
            {"eliminati", chip(eliminati, kEliminato, testo)}};
}

// The search's memory of folded headers belongs to one Bunch.
struct StatoRicerca {
    Ricercatore ricercatore;
    std::string bunch;

    // Searching another Bunch first clears the searcher's memory, so headers folded for one Bunch
    // never serve another.
    Ricercatore& per(const Cassaforte& c) {
        if (c.id() != bunch) {
            ricercatore.dimentica();
            bunch = c.id();
        }
        return ricercatore;
    }
};

json elenco(ServiziApplicazione& servizi) {
    Cassaforte& c = aperta(servizi);
    const std::vector<VoceElenco>& voci = c.elenco(true);
    json righe = json::array();
    for (const VoceElenco& v : voci)
        righe.push_back(rigaPerPagina(v));
    return {{"elenco", marcaElenco(c)}, {"righe", std::move(righe)}};
}

// The per-field search the page sends: `attr` by field name (codice and the eleven attributes),
// `creato`, `modificato`, `coppie` of etichetta and valore, `modoAttr` and `modo` ("e" all, "o"
// any), `obsoleti`. What is left out takes its default; null is no per-field search.
std::optional<PerCampo> perCampoDa(const json& j, std::string_view comando) {
    // Null means no per-field search, which is not an error.
    if (j.is_null()) return std::nullopt;
    const auto sbagliato = [&](std::string_view perche) {
        return ErroreArgomento("comando " + std::string(comando) + ": perCampo " +
                               std::string(perche));
    };
    if (!j.is_object()) throw sbagliato("non è un oggetto");
    // A missing or null key reads as empty text; any non-string value is an argument error naming
    // the key.
    const auto testo = [&](const json& o, const char* chiave) -> std::string {
        const auto it = o.find(chiave);
        if (it == o.end() || it->is_null()) return {};
        if (!it->is_string()) throw sbagliato(std::string(chiave) + " non è un testo");
        return it->get<std::string>();
    };
    // Empty or "e" means every condition must hold and "o" means any; any other text is refused.
    const auto tutti = [&](const char* chiave) {
        const std::string modo = testo(j, chiave);
        if (modo.empty() || modo == "e") return true;
        if (modo == "o") return false;
        throw sbagliato(std::string(chiave) + " non è \"e\" né \"o\"");
    };

    PerCampo per;
    // A missing attr stands for an empty object.
    const json attr = j.value("attr", json::object());
    if (!attr.is_object()) throw sbagliato("attr non è un oggetto");
    // codice … note, the header's fields, in their own order whatever order the object had.
    std::map<std::string, Campo, std::less<>> campi;
    for (int i = static_cast<int>(Campo::codice); i <= static_cast<int>(Campo::note); ++i)
        campi.emplace(nomeCampo(static_cast<Campo>(i)), static_cast<Campo>(i));
    // All keys are validated before any is read, so one unknown field or non-text value fails the
    // whole request.
    for (const auto& [nome, valore] : attr.items()) {
        if (!campi.contains(nome)) throw sbagliato("attr: campo sconosciuto " + nome);
        if (!valore.is_string()) throw sbagliato("attr." + nome + " non è un testo");
    }
    // Fields are read in enum order from codice to note, and empty ones add no condition. Example:
    // {"note":"x","codice":"7"} gives codice first, then note.
    for (int i = static_cast<int>(Campo::codice); i <= static_cast<int>(Campo::note); ++i) {
        const Campo campo = static_cast<Campo>(i);
        std::string valore = testo(attr, std::string(nomeCampo(campo)).c_str());
        if (!valore.empty()) per.attr.emplace_back(campo, std::move(valore));
    }
    per.creato = testo(j, "creato");
    per.modificato = testo(j, "modificato");
    if (const auto c = j.find("coppie"); c != j.end() && !c->is_null()) {
        if (!c->is_array()) throw sbagliato("coppie non è un elenco");
        for (const json& coppia : *c) {
            if (!coppia.is_object()) throw sbagliato("una coppia non è un oggetto");
            // A missing etichetta or valore reads as empty text.
            per.coppie.push_back({testo(coppia, "etichetta"), testo(coppia, "valore")});
        }
    }
    per.tuttiAttr = tutti("modoAttr");
    per.tutteCoppie = tutti("modo");
    // obsoleti keeps PerCampo's default unless it is given as a boolean.
    if (const auto o = j.find("obsoleti"); o != j.end() && !o->is_null()) {
        if (!o->is_boolean()) throw sbagliato("obsoleti non è un booleano");
        per.obsoleti = o->get<bool>();
    }
    return per;
}

// What the per-field chip counts: every condition, those on attributes and dates, the pairs.
json contiPerCampo(const PerCampo& per) {
    // A copy without the pairs counts only the attribute and date conditions, so the pairs are the
    // difference. Example: 3 conditions in all and 2 without pairs give coppie 1.
    PerCampo soloAttributi = per;
    soloAttributi.coppie.clear();
    const std::size_t condizioni = condizioniPerCampo(per);
    const std::size_t attributi = condizioniPerCampo(soloAttributi);
    return {
        {"condizioni", condizioni}, {"attributi", attributi}, {"coppie", condizioni - attributi}};
}

// «Trova» in the dialog: the expressions that do not compile, in one line, and the counts.
json controllaPerCampo(const json& j) {
    // A null perCampo is checked as an empty one.
    const PerCampo per = perCampoDa(j, "controlla_per_campo").value_or(PerCampo{});
    const std::vector<std::string> errori = erroriPerCampo(per);
    json esito = contiPerCampo(per);
    esito["errori"] = errori;
    esito["messaggio"] = nullptr;
    if (!errori.empty()) {
        std::string uniti;
        for (const std::string& e : errori)
            uniti += (uniti.empty() ? "" : " · ") + e;
        esito["messaggio"] = traduci("Espressione non valida: {0}", uniti);
    }
    return esito;
}

std::vector<std::string> primi(std::vector<std::string> valori) {
    // Keeps the first thousand; the lists arrive most frequent first, so the rarest values are the
    // ones dropped.
    if (valori.size() > kSuggerimenti) valori.resize(kSuggerimenti);
    return valori;
}

// Per attribute, its distinct one-line values among the logins not deleted, the most frequent
// first: read from the headers, nothing decrypted.
json suggerimentiPerCampo(ServiziApplicazione& servizi) {
    std::vector<const Testata*> testate;
    for (const VoceElenco& v : aperta(servizi).elenco(true))
        if (!v.eliminato && v.testata) testate.push_back(v.testata.get());
    json esito = json::object();
    for (const std::string_view nome : nomiAttributi)
        esito[std::string(nome)] = primi(valoriFrequenti(testate, nome));
    return esito;
}

// Every item label of the logins not deleted (obsolete items too, which the dialog may ask
// for), the most frequent first. Labels sit in the bodies, so this decrypts each login once
// through the search's cache; no value leaves it.
json etichettePerCampo(ServiziApplicazione& servizi) {
    std::vector<std::string> etichette;
    for (const VoceElenco& v : aperta(servizi).elenco(true)) {
        if (v.eliminato || !v.testata) continue;
        // Decrypts through the shared clear-text cache, and only the labels are kept.
        for (const ElementoInChiaro& e : servizi.elementiInChiaro().elementi(v))
            etichette.push_back(e.etichetta);
    }
    return primi(valoriFrequenti(std::move(etichette)));
}

json cerca(ServiziApplicazione& servizi, StatoRicerca& stato, const std::string& testo,
           bool ancheObsoleti, std::optional<PerCampo> perCampo) {
    Cassaforte& c = aperta(servizi);
    Ricerca ricerca;
    ricerca.termini = analizzaRicerca(testo);
    ricerca.ancheObsoleti = ancheObsoleti;
    json conti = nullptr;
    // A per-field search with no conditions is ignored, and perCampo stays null in the answer.
    if (perCampo && condizioniPerCampo(*perCampo) > 0) {
        conti = contiPerCampo(*perCampo);
        ricerca.perCampo = std::move(perCampo);
    }
    const std::vector<VoceElenco>& voci = c.elenco(true);
    // The per-Bunch searcher also gets the clear-text cache, for matches inside items.
    const EsitoRicerca esito = stato.per(c).cerca(voci, ricerca, &servizi.elementiInChiaro());
    json righe = json::array();
    json trovatoIn = json::object();
    for (const Trovato& t : esito.righe) {
        righe.push_back(t.indice);
        // trovatoIn is keyed by the row index as text and holds only rows that say where they
        // matched.
        if (!t.trovatoIn.empty()) trovatoIn[std::to_string(t.indice)] = t.trovatoIn;
    }
    return {{"elenco", marcaElenco(c)},
            {"righe", std::move(righe)},
            {"trovatoIn", std::move(trovatoIn)},
            {"vivi", esito.vivi},
            {"avvisi", esito.avvisi},
            {"evidenzia", paroleDaEvidenziare(ricerca.termini)},
            {"filtri", filtri(voci, testo)},
            {"perCampo", std::move(conti)}};
}

}  // namespace

std::string marcaElenco(const Cassaforte& c) {
    // Example: Bunch "abc" with 3 segments gives "abc:3". The mark changes when the Bunch or its
    // segment count changes.
    return c.id() + ":" + std::to_string(c.numeroSegmenti());
}

std::string tokenPerValore(std::string_view campo, std::string_view valore, bool escludi) {
    // A leading minus turns the token into an exclusion.
    std::string token = escludi ? "-" : "";
    token += campo;
    // An empty value gives campo:"", for example tipo:"".
    if (valore.empty()) return token + ":\"\"";
    // Values holding whitespace or quotes are quoted after any inner quote is dropped. Example:
    // "conto banca" gives tipo:="conto banca", a"b gives tipo:="ab", and banca gives tipo:=banca.
    const bool daCitare =
        std::any_of(valore.begin(), valore.end(), [](char c) { return spazio(c) || c == '"'; });
    if (!daCitare) return token + ":=" + std::string(valore);
    std::string citato;
    for (char c : valore)
        if (c != '"') citato += c;
    return token + ":=\"" + citato + "\"";
}

bool tokenPresente(std::string_view testo, std::string_view token) {
    // An empty token never counts as present.
    if (token.empty()) return false;
    for (std::size_t da = testo.find(token); da != std::string_view::npos;
         da = testo.find(token, da + 1)) {
        const std::size_t fine = da + token.size();
        // A match counts only when spaces or the ends of the text bound it, so "stato:conflitto"
        // is not found inside "stato:conflittoX".
        const bool prima = da == 0 || testo[da - 1] == ' ';
        const bool dopo = fine == testo.size() || testo[fine] == ' ';
        if (prima && dopo) return true;
    }
    return false;
}

std::string alternaToken(std::string_view testo, std::string_view token) {
    for (std::size_t da = testo.find(token); da != std::string_view::npos;
         da = testo.find(token, da + 1)) {
        const std::size_t fine = da + token.size();
        const bool prima = da == 0 || testo[da - 1] == ' ';
        const bool dopo = fine == testo.size() || testo[fine] == ' ';
        // Same whole-word rule as tokenPresente.
        if (!prima || !dopo) continue;
        // The token goes with one space beside it, so pressing twice gives the text back.
        std::string senza(testo.substr(0, da));
        std::string_view resto = testo.substr(fine);
        // One adjoining space leaves with the token: the one before it if there is one, otherwise
        // the one after. Example: "a T b" gives "a b", "T b" gives "b", and "a T" gives "a".
        if (!senza.empty() && senza.back() == ' ')
            senza.pop_back();
        else if (!resto.empty())
            resto.remove_prefix(1);
        return senza + std::string(resto);
    }
    // Not present as a whole word, so it is appended.
    return aggiungiToken(testo, token);
}

std::string aggiungiToken(std::string_view testo, std::string_view token) {
    // Already present, so the text comes back unchanged and repeated presses add no duplicate.
    if (tokenPresente(testo, token)) return std::string(testo);
    std::string con(testo);
    // A space separates the token unless the text is empty or already ends with one, so "a" plus T
    // gives "a T".
    if (!con.empty() && con.back() != ' ') con += ' ';
    return con + std::string(token);
}

std::vector<Comando> comandiLogin(ServiziApplicazione& servizi) {
    using T = TipoArgomento;
    // One search state shared by the search commands built here.
    auto stato = std::make_shared<StatoRicerca>();
    return {
        {"elenco_login",
         {},
         TipoRisultato::json,
         GestoreSincrono([&servizi](const Argomenti&) -> Risultato { return elenco(servizi); })},
        {"cerca_login",
         {{"testo", T::testo}, {"ancheObsoleti", T::booleano}, {"perCampo", T::json, true}},
         TipoRisultato::json,
         GestoreSincrono([&servizi, stato](const Argomenti& a) -> Risultato {
             // perCampo may be null, which means no per-field search.
             return cerca(servizi, *stato, a.testo("testo"), a.booleano("ancheObsoleti"),
                          perCampoDa(a.valoreJson("perCampo"), "cerca_login"));
         })},
        {"controlla_per_campo",
         {{"perCampo", T::json}},
         TipoRisultato::json,
         GestoreSincrono([](const Argomenti& a) -> Risultato {
             return controllaPerCampo(a.valoreJson("perCampo"));
         })},
        {"suggerimenti_per_campo",
         {},
         TipoRisultato::json,
         GestoreSincrono(
             [&servizi](const Argomenti&) -> Risultato { return suggerimentiPerCampo(servizi); })},
        {"etichette_per_campo",
         {},
         TipoRisultato::json,
         GestoreSincrono(
             [&servizi](const Argomenti&) -> Risultato { return etichettePerCampo(servizi); })},
        {"alterna_filtro",
         {{"testo", T::testo}, {"token", T::testo}},
         TipoRisultato::json,
         GestoreSincrono([](const Argomenti& a) -> Risultato {
             return json(alternaToken(a.testo("testo"), a.testo("token")));
         })},
        {"aggiungi_filtro",
         {{"testo", T::testo}, {"campo", T::testo}, {"valore", T::testo}, {"escludi", T::booleano}},
         TipoRisultato::json,
         GestoreSincrono([](const Argomenti& a) -> Risultato {
             // The token built from campo and valore is added only if it is not already there.
             return json(aggiungiToken(
                 a.testo("testo"),
                 tokenPerValore(a.testo("campo"), a.testo("valore"), a.booleano("escludi"))));
         })},
    };
}

}  // namespace tovrin
