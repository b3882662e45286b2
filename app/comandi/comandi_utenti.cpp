#include "app/comandi/comandi_utenti.h"

#include <optional>
#include <string>
#include <utility>

#include "app/messages/messaggi.h"
#include "core/bunch/cassaforte.h"
#include "core/crypto/buffer_sicuro.h"
#include "core/crypto/confronti.h"
#include "core/crypto/impronte.h"
#include "core/utenti/richieste.h"
#include "replication/sync/gestore.h"

namespace tovrin {

namespace {

using json = nlohmann::json;

json permessiPerPagina(const Permessi& p) {
    return {{"invita", p.invita}, {"amministra", p.amministra}};
}

Permessi permessiDa(const Argomenti& a) {
    return {a.booleano("invita"), a.booleano("amministra")};
}

Cassaforte& aperta(ServiziApplicazione& s) {
    Cassaforte* c = s.gestore().aperta();
    if (c == nullptr) throw ErroreCassaforte(traduci("Nessun Bunch aperto."));
    return *c;
}

// Runs on the thread pool: one Argon2id derivation. The password, read into guarded memory,
// is wiped when this returns or throws, and so is the arguments' copy when they go.
Risultato preparaRichiesta(const Argomenti& a, ParametriKdf kdf) {
    BufferSicuro password = a.segreto("password");
    RichiestaCreata creata;
    try {
        creata = creaRichiesta(a.testo("nome"), password.vista(), kdf);
    } catch (const ErroreUtenti& e) {
        password.azzera();
        throw Errore(e.what());
    }
    password.azzera();
    return json{
        {"nome", creata.richiesta.nome}, {"codice", creata.codice}, {"impronta", creata.impronta}};
}

json leggi(const std::string& codice) {
    bool vuoto = true;
    for (const char c : codice)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v')
            vuoto = false;
    // Nothing pasted yet is not an error to show.
    if (vuoto) return {{"valida", false}, {"errore", nullptr}};
    try {
        const Richiesta r = leggiRichiesta(codice);
        return {{"valida", true}, {"nome", r.nome}, {"impronta", improntaChiave(r.pubFirma)}};
    } catch (const ErroreUtenti& e) {
        return {{"valida", false}, {"errore", traduci(e.what())}};
    }
}

// The engine's refusals keep their text; the window shows them in its language.
template <typename Fai>
QCoro::Task<void> tradotto(Fai fai) {
    std::optional<std::string> errore;
    try {
        co_await fai();
    } catch (const ErroreCassaforte& e) {
        errore = traduci(e.what());
    }
    if (errore) throw ErroreCassaforte(*errore);
}

QCoro::Task<json> attiva(ServiziApplicazione& s, std::string nome) {
    aperta(s);
    s.gestore().daUtente();
    auto fai = [&s, &nome] { return s.gestore().attivaUtenti(nome); };
    co_await tradotto(std::move(fai));
    co_return utentiPerPagina(aperta(s));
}

QCoro::Task<json> approva(ServiziApplicazione& s, std::string codice, std::string impronta,
                          Permessi permessi) {
    aperta(s);
    s.gestore().daUtente();
    auto fai = [&s, &codice, &impronta, permessi] {
        return s.gestore().approva(codice, impronta, permessi);
    };
    co_await tradotto(std::move(fai));
    co_return json{{"improntaFondatore", aperta(s).improntaFondatore()}};
}

QCoro::Task<json> cambiaPermessi(ServiziApplicazione& s, std::string id, Permessi permessi) {
    aperta(s);
    s.gestore().daUtente();
    auto fai = [&s, &id, permessi] { return s.gestore().cambiaPermessi(id, permessi); };
    co_await tradotto(std::move(fai));
    co_return utentiPerPagina(aperta(s));
}

QCoro::Task<json> prepara(ServiziApplicazione& s, Argomenti a) {
    const ParametriKdf kdf = s.kdfNuovi();
    GestoreSincrono lavoro = [kdf](const Argomenti& argomenti) {
        return preparaRichiesta(argomenti, kdf);
    };
    GestoreAsincrono nelPoolLavoro = nelPool(std::move(lavoro));
    std::optional<std::string> errore;
    Risultato r;
    try {
        Risultato fatto = co_await nelPoolLavoro(std::move(a));
        r = std::move(fatto);
    } catch (const Errore& e) {
        errore = traduci(e.what());
    }
    if (errore) throw Errore(*errore);
    co_return std::get<json>(r);
}

QCoro::Task<bool> confronta(std::string confermata, std::string impronta) {
    if (normalizzaImpronta(confermata) != normalizzaImpronta(impronta))
        throw ErroreCassaforte(traduci(
            "L'impronta del fondatore non corrisponde a quella di questo Bunch: non apro."));
    co_return true;
}

}  // namespace

json utentiPerPagina(Cassaforte& c) {
    const std::string io = c.io();
    json elenco = json::array();
    std::string mia;
    for (const Utente& u : c.utenti()) {
        const bool sonoIo = u.id == io;
        const std::string impronta = improntaChiave(u.chiave);
        if (sonoIo) mia = impronta;
        elenco.push_back({{"id", u.id},
                          {"nome", u.nome},
                          {"fondatore", u.fondatore},
                          {"permessi", permessiPerPagina(u.permessi)},
                          {"revocato", u.revocato},
                          {"uscito", u.uscito},
                          {"impronta", impronta},
                          {"io", sonoIo}});
    }
    return {
        {"attivi", c.utentiAttivi()},
        {"multiutente", c.multiutente()},
        {"io", io},
        {"fondatore", io == "fondatore"},
        {"impronta", mia},
        {"permessi", permessiPerPagina(c.mieiPermessi())},
        {"epoca", c.epoca()},
        {"inSospeso", c.inSospeso().size()},
        {"nascosti", c.loginNascosti()},
        {"improntaFondatore", c.improntaFondatore()},
        {"elenco", std::move(elenco)},
    };
}

std::function<QCoro::Task<bool>(std::string impronta)> confermaFondatoreDa(
    std::optional<std::string> confermata) {
    if (!confermata) return {};
    return [confermata = *confermata](std::string impronta) {
        return confronta(confermata, std::move(impronta));
    };
}

std::vector<Comando> comandiUtenti(ServiziApplicazione& servizi) {
    using T = TipoArgomento;
    return {
        {"utenti_bunch",
         {},
         TipoRisultato::json,
         GestoreSincrono([&servizi](const Argomenti&) -> Risultato {
             return utentiPerPagina(aperta(servizi));
         })},
        {"attiva_utenti",
         {{"nome", T::testo}},
         TipoRisultato::json,
         GestoreAsincrono([&servizi](Argomenti a) -> QCoro::Task<Risultato> {
             json stato = co_await attiva(servizi, a.testo("nome"));
             co_return stato;
         })},
        {"prepara_richiesta",
         {{"nome", T::testo}, {"password", T::segreto}},
         TipoRisultato::json,
         GestoreAsincrono([&servizi](Argomenti a) -> QCoro::Task<Risultato> {
             json creata = co_await prepara(servizi, std::move(a));
             co_return creata;
         })},
        {"leggi_richiesta",
         {{"codice", T::testo}},
         TipoRisultato::json,
         GestoreSincrono([](const Argomenti& a) -> Risultato { return leggi(a.testo("codice")); })},
        {"approva_richiesta",
         {{"codice", T::testo},
          {"impronta", T::testo},
          {"invita", T::booleano},
          {"amministra", T::booleano}},
         TipoRisultato::json,
         GestoreAsincrono([&servizi](Argomenti a) -> QCoro::Task<Risultato> {
             json esito =
                 co_await approva(servizi, a.testo("codice"), a.testo("impronta"), permessiDa(a));
             co_return esito;
         })},
        {"cambia_permessi",
         {{"id", T::testo}, {"invita", T::booleano}, {"amministra", T::booleano}},
         TipoRisultato::json,
         GestoreAsincrono([&servizi](Argomenti a) -> QCoro::Task<Risultato> {
             json stato = co_await cambiaPermessi(servizi, a.testo("id"), permessiDa(a));
             co_return stato;
         })},
    };
}

}  // namespace tovrin
