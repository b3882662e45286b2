#include "app/comandi/comandi_login.h"

#include <algorithm>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "app/messages/messaggi.h"
#include "app/ricerca/confronto.h"
#include "app/ricerca/elementi_in_chiaro.h"
#include "app/ricerca/ricerca.h"
#include "core/bunch/cassaforte.h"
#include "core/bunch/errori.h"
#include "core/logins/login.h"
#include "replication/sync/gestore.h"

namespace tovrin {

namespace {

using json = nlohmann::json;

// The quick filter of one type value shows for the most frequent ones only.
constexpr std::size_t kTipiMostrati = 8;

constexpr std::string_view kConflitto = "stato:conflitto";
constexpr std::string_view kDepositato = "stato:depositato";
constexpr std::string_view kEliminato = "stato:eliminato";

bool spazio(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

Cassaforte& aperta(ServiziApplicazione& servizi) {
    Cassaforte* c = servizi.gestore().aperta();
    if (!c) throw ErroreCassaforte(traduci("Nessun Bunch aperto."));
    return *c;
}

bool inConflitto(const VoceElenco& v) {
    return v.conflitti > 0 || v.codiceDoppio;
}

bool depositato(const Testata& t) {
    return t.origine && t.origine->starts_with("deposito");
}

json rigaPerPagina(const VoceElenco& v) {
    const Testata& t = *v.testata;
    json attr = json::array();
    for (const Attributo& a : t.attr)
        attr.push_back(a.v);
    json obsoleto = nullptr;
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
    return {{"n", n}, {"token", token}, {"premuto", tokenPresente(testo, token)}};
}

// The quick filters' counts over the whole listing, with the tokens they add to the search
// text and whether each is there now.
json filtri(const std::vector<VoceElenco>& voci, std::string_view testo) {
    std::size_t vivi = 0, obsoleti = 0, conflitti = 0, depositati = 0, eliminati = 0;
    std::vector<std::pair<std::string, std::size_t>> tipi;  // in list order
    std::map<std::string, std::size_t> postoTipo;
    for (const VoceElenco& v : voci) {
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
        const auto [it, nuovo] = postoTipo.try_emplace(tipo, tipi.size());
        if (nuovo) tipi.emplace_back(tipo, 0);
        ++tipi[it->second].second;
    }
    // The most frequent first; ties keep the list order.
    std::stable_sort(tipi.begin(), tipi.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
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

json cerca(ServiziApplicazione& servizi, StatoRicerca& stato, const std::string& testo,
           bool ancheObsoleti) {
    Cassaforte& c = aperta(servizi);
    Ricerca ricerca;
    ricerca.termini = analizzaRicerca(testo);
    ricerca.ancheObsoleti = ancheObsoleti;
    const std::vector<VoceElenco>& voci = c.elenco(true);
    const EsitoRicerca esito = stato.per(c).cerca(voci, ricerca, &servizi.elementiInChiaro());
    json righe = json::array();
    json trovatoIn = json::object();
    for (const Trovato& t : esito.righe) {
        righe.push_back(t.indice);
        if (!t.trovatoIn.empty()) trovatoIn[std::to_string(t.indice)] = t.trovatoIn;
    }
    return {{"elenco", marcaElenco(c)},
            {"righe", std::move(righe)},
            {"trovatoIn", std::move(trovatoIn)},
            {"vivi", esito.vivi},
            {"avvisi", esito.avvisi},
            {"evidenzia", paroleDaEvidenziare(ricerca.termini)},
            {"filtri", filtri(voci, testo)}};
}

}  // namespace

std::string marcaElenco(const Cassaforte& c) {
    return c.id() + ":" + std::to_string(c.numeroSegmenti());
}

std::string tokenPerValore(std::string_view campo, std::string_view valore, bool escludi) {
    std::string token = escludi ? "-" : "";
    token += campo;
    if (valore.empty()) return token + ":\"\"";
    const bool daCitare =
        std::any_of(valore.begin(), valore.end(), [](char c) { return spazio(c) || c == '"'; });
    if (!daCitare) return token + ":=" + std::string(valore);
    std::string citato;
    for (char c : valore)
        if (c != '"') citato += c;
    return token + ":=\"" + citato + "\"";
}

bool tokenPresente(std::string_view testo, std::string_view token) {
    if (token.empty()) return false;
    for (std::size_t da = testo.find(token); da != std::string_view::npos;
         da = testo.find(token, da + 1)) {
        const std::size_t fine = da + token.size();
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
        if (!prima || !dopo) continue;
        // The token goes with one space beside it, so pressing twice gives the text back.
        std::string senza(testo.substr(0, da));
        std::string_view resto = testo.substr(fine);
        if (!senza.empty() && senza.back() == ' ')
            senza.pop_back();
        else if (!resto.empty())
            resto.remove_prefix(1);
        return senza + std::string(resto);
    }
    std::string con(testo);
    if (!con.empty() && con.back() != ' ') con += ' ';
    return con + std::string(token);
}

std::vector<Comando> comandiLogin(ServiziApplicazione& servizi) {
    using T = TipoArgomento;
    auto stato = std::make_shared<StatoRicerca>();
    return {
        {"elenco_login",
         {},
         TipoRisultato::json,
         GestoreSincrono([&servizi](const Argomenti&) -> Risultato { return elenco(servizi); })},
        {"cerca_login",
         {{"testo", T::testo}, {"ancheObsoleti", T::booleano}},
         TipoRisultato::json,
         GestoreSincrono([&servizi, stato](const Argomenti& a) -> Risultato {
             return cerca(servizi, *stato, a.testo("testo"), a.booleano("ancheObsoleti"));
         })},
        {"alterna_filtro",
         {{"testo", T::testo}, {"token", T::testo}},
         TipoRisultato::json,
         GestoreSincrono([](const Argomenti& a) -> Risultato {
             return json(alternaToken(a.testo("testo"), a.testo("token")));
         })},
    };
}

}  // namespace tovrin
