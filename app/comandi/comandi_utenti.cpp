/*
 * Implements the window's users commands on top of the engine held by ServiziApplicazione. Most
 * engine actions follow the same sequence. First, aperta checks that a Bunch is open. Then
 * daUtente is called on the engine, and the engine coroutine is awaited. Any ErroreCassaforte is
 * translated into the window's language and thrown again. The answer is a JSON snapshot built by
 * utentiPerPagina or chiLoVedePerPagina from the Bunch looked up again after the await. Preparing
 * a join request is different: it runs the Argon2id derivation on the thread pool through nelPool,
 * and the password is held in a BufferSicuro for the whole time.
 */
#include "app/comandi/comandi_utenti.h"

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "app/comandi/comandi_luoghi.h"
#include "app/messages/messaggi.h"
#include "core/bunch/cassaforte.h"
#include "core/crypto/buffer_sicuro.h"
#include "core/crypto/confronti.h"
#include "core/crypto/impronte.h"
#include "core/crypto/spazi_js.h"
#include "core/utenti/richieste.h"
#include "replication/sync/gestore.h"

namespace tovrin {

namespace {

using json = nlohmann::json;

// Uses the same two keys that permessiDa reads from the command arguments, so the page can send
// back exactly what it was shown.
json permessiPerPagina(const Permessi& p) {
    return {{"invita", p.invita}, {"amministra", p.amministra}};
}

Permessi permessiDa(const Argomenti& a) {
    return {a.booleano("invita"), a.booleano("amministra")};
}

// Every command that needs a Bunch calls this before anything else. With none open, it throws the
// translated "Nessun Bunch aperto.", which the tests expect from four different commands.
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
        // Wiped here before rethrowing, because the throw leaves the function before the wipe
        // below. It is rethrown as Errore, the type prepara catches and translates; the empty-name
        // and too-long-name refusals reach the window this way.
        password.azzera();
        throw Errore(e.what());
    }
    password.azzera();
    // Only the name, code and fingerprint leave this function, and a test checks that the password
    // text never appears in the dump.
    return json{
        {"nome", creata.richiesta.nome}, {"codice", creata.codice}, {"impronta", creata.impronta}};
}

// Returns a JSON result and never throws for ErroreUtenti. Blank input, meaning only the six ASCII
// white-space characters, gives errore null. Anything else goes to leggiRichiesta untouched, inner
// spaces and line breaks included. For example, "ciao" comes back as valida false with the
// translated refusal.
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
    // Only ErroreCassaforte is translated. Its text is saved, and a new exception is thrown after
    // the handler has finished. Exceptions of any other type pass through unchanged.
    std::optional<std::string> errore;
    try {
        co_await fai();
    } catch (const ErroreCassaforte& e) {
        errore = traduci(e.what());
    }
    if (errore) throw ErroreCassaforte(*errore);
}

QCoro::Task<json> attiva(ServiziApplicazione& s, std::string nome) {
    // Called only for its check; the reference is dropped, and the Bunch is looked up again once
    // the engine is done.
    aperta(s);
    s.gestore().daUtente();
    // The captured references stay valid across the await because the coroutine's parameters live
    // in its frame.
    auto fai = [&s, &nome] { return s.gestore().attivaUtenti(nome); };
    co_await tradotto(std::move(fai));
    co_return utentiPerPagina(aperta(s));
}

QCoro::Task<json> approva(ServiziApplicazione& s, std::string codice, std::string impronta,
                          Permessi permessi) {
    aperta(s);
    s.gestore().daUtente();
    // Permissions are captured by value. The engine, not this code, compares the typed fingerprint
    // with the request's fingerprint.
    auto fai = [&s, &codice, &impronta, permessi] {
        return s.gestore().approva(codice, impronta, permessi);
    };
    co_await tradotto(std::move(fai));
    // The answer carries only the founder's fingerprint, which the approver hands on to the new
    // user for confirmation at their first opening.
    co_return json{{"improntaFondatore", aperta(s).improntaFondatore()}};
}

QCoro::Task<json> cambiaPermessi(ServiziApplicazione& s, std::string id, Permessi permessi) {
    aperta(s);
    s.gestore().daUtente();
    auto fai = [&s, &id, permessi] { return s.gestore().cambiaPermessi(id, permessi); };
    co_await tradotto(std::move(fai));
    co_return utentiPerPagina(aperta(s));
}

QCoro::Task<json> revoca(ServiziApplicazione& s, std::string id) {
    aperta(s);
    s.gestore().daUtente();
    auto fai = [&s, &id] { return s.gestore().revoca(id); };
    co_await tradotto(std::move(fai));
    co_return utentiPerPagina(aperta(s));
}

QCoro::Task<json> rendiPrivati(ServiziApplicazione& s) {
    aperta(s);
    s.gestore().daUtente();
    std::optional<std::string> errore;
    std::size_t resi = 0;
    try {
        // The count of logins made private is the only result; for example, 1 when one whole-Bunch
        // login existed and 0 on a second call.
        const std::size_t fatti = co_await s.gestore().rendiPrivati();
        resi = fatti;
    } catch (const ErroreCassaforte& e) {
        errore = traduci(e.what());
    }
    if (errore) throw ErroreCassaforte(*errore);
    co_return json{{"resi", resi}};
}

QCoro::Task<json> accogliTardivi(ServiziApplicazione& s) {
    aperta(s);
    s.gestore().daUtente();
    std::optional<std::string> errore;
    try {
        co_await s.gestore().accogliTardivi();
    } catch (const ErroreCassaforte& e) {
        errore = traduci(e.what());
    }
    if (errore) throw ErroreCassaforte(*errore);
    co_return utentiPerPagina(aperta(s));
}

// The page sends user id to access; anything but the two levels is the engine's to refuse.
std::map<std::string, std::string> accessoDa(const json& scelto) {
    // Turns a page value such as {"u1":"lettura"} into a map. Anything other than an object, or
    // any value that is not a string, is refused with the same message. For example, "Bea" and
    // {"u1":true} are both refused. The level names themselves are not checked here.
    if (!scelto.is_object()) throw Errore("accesso: un oggetto da id utente ad accesso.");
    std::map<std::string, std::string> accesso;
    for (const auto& [id, livello] : scelto.items()) {
        if (!livello.is_string()) throw Errore("accesso: un oggetto da id utente ad accesso.");
        accesso.emplace(id, livello.get<std::string>());
    }
    return accesso;
}

QCoro::Task<json> condividi(ServiziApplicazione& s, std::string rec, json scelto) {
    aperta(s);
    // Parsed before daUtente, so a malformed shape fails without the engine being touched.
    std::map<std::string, std::string> accesso = accessoDa(scelto);
    s.gestore().daUtente();
    auto fai = [&s, &rec, &accesso] { return s.gestore().condividi(rec, accesso); };
    co_await tradotto(std::move(fai));
    co_return chiLoVedePerPagina(aperta(s), rec);
}

// The new Bunch's file goes where the folder dialog said, as a new Bunch's does; the password
// is wiped when the engine is done with it, or here when anything before fails.
QCoro::Task<json> esci(ServiziApplicazione& s, std::string etichetta, BufferSicuro password,
                       std::string cartella) {
    aperta(s);
    // The label is checked before nuovoFile is awaited. An empty or blank label therefore fails
    // before any location is requested, and the test finds the chosen folder still empty.
    if (rifilaJs(etichetta).empty()) throw Errore(traduci("Manca il nome."));
    RiferimentoLuogo rif = co_await nuovoFile(s, std::move(cartella), etichetta);
    std::shared_ptr<Luogo> luogo = s.fabbrica().apri(rif);
    s.gestore().daUtente();
    std::optional<std::string> errore;
    Gestore::Uscita uscita;
    try {
        // The password is moved into the engine here. The KDF parameters come from kdfNuovi, the
        // same source prepara uses.
        Gestore::Uscita fatta = co_await s.gestore().esciDalBunch(
            std::move(luogo), std::move(rif), std::move(etichetta), std::move(password),
            s.kdfNuovi());
        uscita = std::move(fatta);
    } catch (const ErroreCassaforte& e) {
        errore = traduci(e.what());
    }
    if (errore) throw ErroreCassaforte(*errore);
    // Runs only after a successful exit; every failure has already thrown above.
    s.bloccoAutomatico().attivita();
    co_return json{
        {"portati", uscita.portati}, {"id", uscita.voce.id}, {"etichetta", uscita.voce.etichetta}};
}

QCoro::Task<json> prepara(ServiziApplicazione& s, Argomenti a) {
    // Read on the calling side and captured by value, so the job running on the pool does not
    // touch the services object.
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
    // preparaRichiesta always returns JSON, so this get cannot pick the wrong alternative.
    co_return std::get<json>(r);
}

QCoro::Task<bool> confronta(std::string confermata, std::string impronta) {
    // Both sides are normalized before the comparison. A mismatch throws, and the opening is
    // refused; a match lets it go on.
    if (normalizzaImpronta(confermata) != normalizzaImpronta(impronta))
        throw ErroreCassaforte(traduci(
            "L'impronta del fondatore non corrisponde a quella di questo Bunch: non apro."));
    co_return true;
}

}  // namespace

json utentiPerPagina(Cassaforte& c) {
    // When no user matches this opener's id, mia stays empty. This is the case before users are
    // turned on, when elenco is also empty.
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
        {"tardivi", c.segmentiTardivi().size()},
        {"nascosti", c.loginNascosti()},
        {"improntaFondatore", c.improntaFondatore()},
        {"elenco", std::move(elenco)},
    };
}

json chiLoVedePerPagina(Cassaforte& c, std::string_view rec) {
    // Null while users are off, and still null with a single user, as long as multiutente is
    // false.
    if (!c.utentiAttivi() || !c.multiutente()) return nullptr;
    return chiLoVedeInJson(c.chiLoVede(rec));
}

std::function<QCoro::Task<bool>(std::string impronta)> confermaFondatoreDa(
    std::optional<std::string> confermata) {
    // With nothing confirmed, the result is an empty function. Following the header, the opening
    // then stops and names the fingerprint to show.
    if (!confermata) return {};
    // The confirmed fingerprint is copied into the closure, so it outlives the optional passed in.
    return [confermata = *confermata](std::string impronta) {
        return confronta(confermata, std::move(impronta));
    };
}

// Each entry gives a name, the argument types, the result type and a handler. Reads are
// synchronous, and engine actions are coroutines. The handlers capture servizi by reference, so it
// must outlive the registry holding them.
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
        {"revoca_utente",
         {{"id", T::testo}},
         TipoRisultato::json,
         GestoreAsincrono([&servizi](Argomenti a) -> QCoro::Task<Risultato> {
             json stato = co_await revoca(servizi, a.testo("id"));
             co_return stato;
         })},
        {"rendi_privati",
         {},
         TipoRisultato::json,
         GestoreAsincrono([&servizi](Argomenti) -> QCoro::Task<Risultato> {
             json esito = co_await rendiPrivati(servizi);
             co_return esito;
         })},
        {"accogli_tardivi",
         {},
         TipoRisultato::json,
         GestoreAsincrono([&servizi](Argomenti) -> QCoro::Task<Risultato> {
             json stato = co_await accogliTardivi(servizi);
             co_return stato;
         })},
        {"condividi_login",
         {{"rec", T::testo}, {"accesso", T::json}},
         TipoRisultato::json,
         GestoreAsincrono([&servizi](Argomenti a) -> QCoro::Task<Risultato> {
             json chi = co_await condividi(servizi, a.testo("rec"), a.valoreJson("accesso"));
             co_return chi;
         })},
        {"login_miei",
         {},
         TipoRisultato::json,
         GestoreSincrono([&servizi](const Argomenti&) -> Risultato {
             // Returns a bare number, the count of logins this opener owns, rather than an object.
             return json(aperta(servizi).loginMiei().size());
         })},
        {"esci_dal_bunch",
         {{"etichetta", T::testo}, {"password", T::segreto}, {"cartellaScelta", T::testo}},
         TipoRisultato::json,
         GestoreAsincrono([&servizi](Argomenti a) -> QCoro::Task<Risultato> {
             json esito = co_await esci(servizi, a.testo("etichetta"), a.segreto("password"),
                                        a.testo("cartellaScelta"));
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
