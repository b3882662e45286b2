#include "app/comandi/comandi_scheda.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "app/messages/messaggi.h"
#include "core/bunch/cassaforte.h"
#include "core/bunch/errori.h"
#include "core/bunch/orologio.h"
#include "core/crypto/spazi_js.h"
#include "core/logins/login.h"
#include "core/logins/salvataggio.h"
#include "core/logins/tempo.h"
#include "replication/sync/gestore.h"

namespace tovrin {

namespace {

using json = nlohmann::json;

constexpr const char* kLoginInesistente = "Login inesistente.";
constexpr const char* kElementoInesistente = "Elemento inesistente.";

json opzionale(const std::optional<std::string>& valore) {
    return valore ? json(*valore) : json(nullptr);
}

Cassaforte& aperta(ServiziApplicazione& servizi) {
    Cassaforte* c = servizi.gestore().aperta();
    if (!c) throw ErroreCassaforte(traduci("Nessun Bunch aperto."));
    return *c;
}

const VoceElenco* rigaDi(Cassaforte& c, std::string_view rec) {
    const auto& voci = c.elenco(true);
    const auto it =
        std::find_if(voci.begin(), voci.end(), [&](const VoceElenco& v) { return v.rec == rec; });
    return it == voci.end() ? nullptr : &*it;
}

std::string adesso(ServiziApplicazione& servizi) {
    return isoDaMs(servizi.gestore().orario().adessoMs());
}

// A date the user gave for an obsolescence; empty or unreadable means now.
std::string dataOAdesso(ServiziApplicazione& servizi, const std::optional<std::string>& dal) {
    if (dal) {
        if (const auto ms = msDaIso(*dal)) return isoDaMs(*ms);
    }
    return adesso(servizi);
}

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
    // What anyone looking at the screen may read; a secret comes only when asked for.
    if (!e.segreto && !riservata) j["valore"] = std::string(e.valore.testo());
    return j;
}

json scheda(ServiziApplicazione& servizi, const std::string& rec,
            const std::optional<std::string>& versione) {
    Cassaforte& c = aperta(servizi);
    const VoceElenco* riga = rigaDi(c, rec);
    if (!riga) return {{"trovato", false}};
    json j = {{"trovato", true},
              {"rec", rec},
              {"eliminato", riga->eliminato},
              {"conflitti", riga->conflitti},
              {"codiceDoppio", riga->codiceDoppio},
              {"passata", nullptr}};
    const bool passata = versione && *versione != riga->versione;
    if (passata) j["passata"] = {{"op", *versione}, {"quando", isoDaMs(tempoDi(*versione))}};
    std::shared_ptr<const Testata> testata;
    std::optional<Corpo> corpo;
    try {
        testata = c.testataLogin(
            rec, versione ? std::optional<std::string_view>(*versione) : std::nullopt);
        if (!testata) return {{"trovato", true}, {"versioneMancante", true}};
        corpo = c.corpo(rec, versione ? std::optional<std::string_view>(*versione) : std::nullopt);
    } catch (const Errore& e) {
        j["errore"] = e.what();
        return j;
    }
    j["testata"] = testataPerPagina(*testata);
    json elementi = json::array();
    if (corpo) {
        const bool riservata = servizi.impostazioni().riservata();
        for (const Elemento* e : ordinaElementi(corpo->elementi))
            elementi.push_back(elementoPerPagina(*e, riservata));
    }
    j["elementi"] = std::move(elementi);
    j["modificabile"] = !riga->eliminato && !passata;
    return j;
}

// One item of the current body, or of a past version.
const Elemento& elementoIn(const Corpo& corpo, std::string_view id) {
    const auto it = std::find_if(corpo.elementi.begin(), corpo.elementi.end(),
                                 [&](const Elemento& e) { return e.id == id; });
    if (it == corpo.elementi.end()) throw ErroreCassaforte(traduci(kElementoInesistente));
    return *it;
}

Corpo corpoAttuale(Cassaforte& c, const std::string& rec) {
    std::optional<Corpo> corpo = c.corpo(rec);
    if (!corpo) throw ErroreCassaforte(traduci(kLoginInesistente));
    return std::move(*corpo);
}

Testata testataAttuale(Cassaforte& c, const std::string& rec) {
    const auto t = c.testataLogin(rec);
    if (!t) throw ErroreCassaforte(traduci(kLoginInesistente));
    return *t;
}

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
    Testata testata = testataAttuale(c, rec);
    OpzioniSalva opzioni;
    opzioni.sottofondo = true;
    co_await servizi.gestore().salva(std::move(rec), std::move(testata), std::move(corpo),
                                     std::move(opzioni));
}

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
    auto it = std::find_if(corpo.elementi.begin(), corpo.elementi.end(),
                           [&](const Elemento& e) { return e.id == id; });
    if (it == corpo.elementi.end() || it->obsoletoDal)
        throw ErroreCassaforte(traduci(kElementoInesistente));
    dichiaraObsoleto(*it, dataOAdesso(servizi, dal), adesso(servizi));
    co_await salvaCorpo(servizi, std::move(rec), std::move(corpo));
    co_return json(nullptr);
}

QCoro::Task<json> rimettiElemento(ServiziApplicazione& servizi, std::string rec, std::string id) {
    Corpo corpo = corpoAttuale(aperta(servizi), rec);
    if (!elementoIn(corpo, id).obsoletoDal) throw ErroreCassaforte(traduci(kElementoInesistente));
    rimettiInUso(corpo, id, adesso(servizi));
    co_await salvaCorpo(servizi, std::move(rec), std::move(corpo));
    co_return json(nullptr);
}

}  // namespace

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
