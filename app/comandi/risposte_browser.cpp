/*
 * Answers the browser extension's JSON requests according to their "tipo" field. "abbina" starts a
 * pairing and "stato" reports status; "cerca", "valori", "verifica" and "salva" need both a token
 * that Abbinamenti accepts and an open Cassaforte. A pairing suspends the abbina coroutine on a
 * shared Attesa until finisci runs, either from risolviAbbinamento (the browser_risposta command)
 * or from the timeout alarm. Only one Attesa is kept in attesa_ at a time. The alarm holds a weak
 * pointer and the vivo_ flag, which the destructor clears, so it never touches a dropped wait or a
 * destroyed object.
 */
#include "app/comandi/risposte_browser.h"

#include <sodium.h>

#include <coroutine>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "app/browser/indirizzi_browser.h"
#include "app/browser/proposte_browser.h"
#include "app/messages/messaggi.h"
#include "core/bunch/cassaforte.h"
#include "core/crypto/spazi_js.h"
#include "core/logins/normalizza.h"
#include "core/logins/salvataggio.h"
#include "core/logins/tempo.h"
#include "replication/registry/registro.h"
#include "replication/sync/gestore.h"

namespace tovrin {

using json = nlohmann::json;

namespace {

// As long as the host waits for an answer: past it the extension never gets a token.
constexpr std::chrono::seconds kAttesaAbbinamento{120};
// Limits are counted in UTF-8 characters, not bytes. The browser name is cut to 40 and the saved
// user name to 300, while a password over 1000 characters is refused outright.
constexpr std::size_t kMassimoBrowser = 40;
constexpr std::size_t kMassimoUtente = 300;
constexpr std::size_t kMassimoPassword = 1000;

json errore(std::string_view codice) {
    return json{{"errore", codice}};
}

// Returns an empty string both when the key is absent and when it holds a non-string, so callers
// cannot tell the two apart; {"codice": 7} yields "".
std::string testoDi(const json& richiesta, const char* nome) {
    const auto it = richiesta.find(nome);
    return it != richiesta.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A password out of the request, wiped there.
BufferSicuro passwordDi(json& richiesta) {
    // Taking a reference into the JSON lets the bytes be copied into BufferSicuro and then zeroed
    // in place, so the request no longer holds the plain password.
    const auto it = richiesta.find("password");
    if (it == richiesta.end() || !it->is_string()) return BufferSicuro();
    std::string& testo = it->get_ref<std::string&>();
    BufferSicuro password = BufferSicuro::daTesto(testo);
    sodium_memzero(testo.data(), testo.size());
    return password;
}

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx): "è" is two bytes but counts
// as one. It does not validate the encoding.
std::size_t caratteri(std::string_view testo) {
    std::size_t n = 0;
    for (const char c : testo)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// The first n characters, never cutting one in two.
std::string primi(std::string_view testo, std::size_t n) {
    // contati counts lead bytes; reaching the (n+1)th lead byte at index i means the bytes before
    // i hold exactly n characters. For "àb" with n = 1: à at 0 makes contati 1, and the lead byte
    // b at 2 matches n, so "à" is returned. Text of n or fewer characters comes back whole.
    std::size_t contati = 0;
    for (std::size_t i = 0; i < testo.size(); ++i) {
        if ((static_cast<unsigned char>(testo[i]) & 0xC0) != 0x80 && contati++ == n)
            return std::string(testo.substr(0, i));
    }
    return std::string(testo);
}

// Each entry carries a lazy loader for its body, so the matching code only loads the bodies it
// needs. The lambda holds the Cassaforte by reference, so the list must not outlive it. A body
// that throws becomes nullopt instead of failing the whole answer.
std::vector<LoginPerBrowser> elencoPerBrowser(Cassaforte& c) {
    std::vector<LoginPerBrowser> elenco;
    for (const VoceElenco& v : c.elenco()) {
        elenco.push_back({v.rec, v.testata, [&c, rec = v.rec]() -> std::optional<Corpo> {
                              try {
                                  return c.corpo(rec);
                              } catch (const std::exception&) {
                                  return std::nullopt;
                              }
                          }});
    }
    return elenco;
}

// Current time from the sync manager's clock, in the text form isoDaMs gives; it timestamps
// pairings and saved entries.
std::string adesso(ServiziApplicazione& s) {
    return isoDaMs(s.gestore().orario().adessoMs());
}

}  // namespace

// One open pairing dialog, owned by the suspended abbina coroutine and by attesa_, and watched
// weakly by the timeout alarm. finita is set once and never reset, so only the first finisci, from
// an answer or a timeout, has any effect.
struct RisposteBrowser::Attesa {
    std::uint64_t id = 0;
    std::string browser;
    std::function<bool()> ancoraAtteso;
    std::optional<BufferSicuro> gettone;  // set once the user paired in time
    bool finita = false;
    std::coroutine_handle<> chi;
    std::unique_ptr<Orario::Sveglia> limite;

    void finisci() {
        if (finita) return;
        finita = true;
        limite.reset();
        // chi is cleared before resuming so the handle cannot be resumed twice; the rest of abbina
        // runs inside this call.
        if (chi) std::exchange(chi, {}).resume();
    }

    struct Fine {
        Attesa& a;
        // If finisci already ran, co_await does not suspend at all.
        bool await_ready() const noexcept { return a.finita; }
        void await_suspend(std::coroutine_handle<> h) noexcept { a.chi = h; }
        void await_resume() const noexcept {}
    };
};

RisposteBrowser::RisposteBrowser(ServiziApplicazione& servizi, ArchivioRegistro& archivio)
    : servizi_(servizi), abbinamenti_(archivio) {}

// Any pending alarm callback shares this flag and returns without touching the object once it is
// false.
RisposteBrowser::~RisposteBrowser() {
    *vivo_ = false;
}

// Every exception from risposta becomes {"errore": its message}, so the extension always receives
// a JSON object.
QCoro::Task<json> RisposteBrowser::rispondi(json richiesta, std::function<bool()> ancoraAtteso) {
    try {
        json r = co_await risposta(std::move(richiesta), std::move(ancoraAtteso));
        co_return r;
    } catch (const std::exception& e) {
        co_return errore(e.what());
    }
}

QCoro::Task<json> RisposteBrowser::risposta(json richiesta, std::function<bool()> ancoraAtteso) {
    // A non-object request, such as an array, becomes empty; tipo then reads as "", and the
    // request ends in "non-abbinato".
    if (!richiesta.is_object()) richiesta = json::object();
    const std::string tipo = testoDi(richiesta, "tipo");
    if (tipo == "abbina") {
        json r = co_await abbina(richiesta, std::move(ancoraAtteso));
        co_return r;
    }
    // Pairing is the only request accepted without a token. The token is checked before the Bunch,
    // so an unpaired caller learns nothing about the lock state beyond "stato".
    const bool abbinato = abbinamenti_.valido(testoDi(richiesta, "gettone"));
    Cassaforte* c = servizi_.gestore().aperta();
    if (tipo == "stato") {
        // Who is not paired learns only that the program runs.
        std::string bunch;
        if (abbinato && c) {
            if (const auto voce = servizi_.registro().voce(c->id())) bunch = voce->etichetta;
        }
        co_return json{{"abbinato", abbinato}, {"aperto", abbinato && c}, {"bunch", bunch}};
    }
    if (!abbinato) co_return errore("non-abbinato");
    if (!c) co_return errore("bloccato");
    const std::string url = testoDi(richiesta, "url");
    if (tipo == "cerca") {
        json voci = json::array();
        // Only entries that proposteBrowser matches to this url are listed, with name and user
        // name but no password.
        for (const PropostaBrowser& p : proposteBrowser(elencoPerBrowser(*c), url)) {
            voci.push_back(
                {{"rec", p.rec}, {"nome", p.nome}, {"utente", p.utente}, {"totp", p.totp}});
        }
        co_return json{{"voci", std::move(voci)}};
    }
    if (tipo == "valori") {
        // valoriBrowser takes the url together with rec, so a rec not proposed for this page
        // yields nothing.
        std::optional<ValoriBrowser> v =
            valoriBrowser(elencoPerBrowser(*c), url, testoDi(richiesta, "rec"));
        if (!v) co_return errore("non-proposto");
        // Filling the page is what the user asked the extension for.
        json r{{"utente", v->utente}, {"password", std::string(v->password.testo())}};
        if (v->totp)
            r["codice2fa"] = codiceAttuale(*v->totp, servizi_.gestore().orario().adessoMs()).codice;
        co_return r;
    }
    if (tipo == "verifica") {
        // The password is moved out of the request and wiped there before the comparison.
        const BufferSicuro password = passwordDi(richiesta);
        const std::optional<VerificaBrowser> v =
            verificaBrowser(elencoPerBrowser(*c), url, testoDi(richiesta, "utente"), password);
        if (!v) co_return errore("pagina");
        // A new login has no entry yet, so the name sent back is the page's host.
        switch (v->tipo) {
            case VerificaBrowser::Tipo::uguale:
                co_return json{{"tipo", "uguale"}, {"nome", v->nome}};
            case VerificaBrowser::Tipo::aggiorna:
                co_return json{{"tipo", "aggiorna"}, {"nome", v->nome}};
            case VerificaBrowser::Tipo::nuovo:
                co_return json{{"tipo", "nuovo"}, {"nome", v->host}};
        }
    }
    if (tipo == "salva") {
        json r = co_await salva(std::move(richiesta));
        co_return r;
    }
    co_return errore("tipo");
}

QCoro::Task<json> RisposteBrowser::abbina(const json& richiesta,
                                          std::function<bool()> ancoraAtteso) {
    // Keeps only ASCII digits, then the first four: "1 2 3 4" and "12345" both give "1234", while
    // "12a3" gives "123" and fails the size check.
    std::string codice;
    for (const char c : testoDi(richiesta, "codice")) {
        if (c >= '0' && c <= '9') codice += c;
    }
    if (codice.size() > 4) codice.resize(4);
    if (codice.size() != 4) co_return errore("codice");
    std::string browser = primi(testoDi(richiesta, "browser"), kMassimoBrowser);
    if (browser.empty()) browser = "browser";
    // Only one dialog may be open at a time. The check comes after validation, so a bad code still
    // reports "codice" while another dialog is busy.
    if (attesa_) co_return errore("occupato");

    auto attesa = std::make_shared<Attesa>();
    attesa->id = ++prossimo_;
    attesa->browser = browser;
    attesa->ancoraAtteso = std::move(ancoraAtteso);
    // The alarm keeps only a weak pointer and a copy of vivo_, so it neither keeps the Attesa
    // alive nor calls into a destroyed RisposteBrowser.
    std::weak_ptr<Attesa> debole = attesa;
    attesa->limite =
        servizi_.gestore().orario().sveglia(kAttesaAbbinamento, [this, debole, vivo = vivo_] {
            auto a = debole.lock();
            if (!a || !*vivo) return;
            servizi_.emetti("browser-abbina-scaduto", {{"id", a->id}});
            a->finisci();
        });
    // attesa_ is set before the page is notified, so an answer to the event can find this dialog
    // by id.
    attesa_ = attesa;
    if (primoPiano_) primoPiano_();
    servizi_.emetti("browser-abbina",
                    {{"id", attesa->id}, {"browser", browser}, {"codice", codice}});

    // Suspends until finisci runs, from risolviAbbinamento or from the alarm.
    co_await Attesa::Fine{*attesa};
    // After a timeout, attesa_ still points here and is cleared now. After an answer,
    // risolviAbbinamento has already cleared it, and the comparison leaves any other dialog alone.
    if (attesa_ == attesa) attesa_.reset();
    // No token means the dialog was declined, expired, no longer awaited, or refused by the store.
    if (!attesa->gettone) co_return errore("rifiutato");
    co_return json{{"gettone", std::string(attesa->gettone->testo())}};
}

// Returns {"scaduta": true} for an unknown id, a finished dialog, or one whose extension stopped
// waiting. It returns false after an accept or a decline made in time.
json RisposteBrowser::risolviAbbinamento(std::uint64_t id, bool collega) {
    const std::shared_ptr<Attesa> attesa = attesa_;
    if (!attesa || attesa->id != id || attesa->finita) return json{{"scaduta", true}};
    // attesa_ is cleared before anything can throw, so a store failure still frees the slot for a
    // new pairing.
    attesa_.reset();
    // The extension stopped waiting (its connection closed, or the host's limit passed): a
    // token it never receives is not kept.
    const bool inTempo = !attesa->ancoraAtteso || attesa->ancoraAtteso();
    // A missing ancoraAtteso counts as still waiting. A decline stores nothing either way.
    if (collega && inTempo) {
        try {
            attesa->gettone = abbinamenti_.abbina(attesa->browser, adesso(servizi_));
        } catch (const std::exception&) {
            // The device's store refused it: the extension hears no, the page the reason.
            attesa->finisci();
            throw;
        }
        servizi_.avvisa(traduci("Estensione di {0} collegata.", attesa->browser));
    }
    // Resumes abbina, which answers with the token if one was stored and with "rifiutato"
    // otherwise.
    attesa->finisci();
    return json{{"scaduta", !inTempo}};
}

QCoro::Task<json> RisposteBrowser::salva(json richiesta) {
    // The user name is cut to 300 characters after rifilaJs; the password is checked, not cut.
    const std::string utente = primi(rifilaJs(testoDi(richiesta, "utente")), kMassimoUtente);
    BufferSicuro password = passwordDi(richiesta);
    // An empty password, or one over 1000 UTF-8 characters, is refused before any lookup; 1001
    // 'x's gives "valori".
    if (password.vista().empty() || caratteri(password.testo()) > kMassimoPassword)
        co_return errore("valori");
    const std::string url = testoDi(richiesta, "url");
    // Only reached from risposta after the open Bunch was checked, so aperta() is non-null here.
    Cassaforte& c = *servizi_.gestore().aperta();
    const std::optional<VerificaBrowser> v =
        verificaBrowser(elencoPerBrowser(c), url, utente, password);
    if (!v) co_return errore("pagina");
    // An identical login changes nothing.
    if (v->tipo == VerificaBrowser::Tipo::uguale)
        co_return json{{"esito", "uguale"}, {"nome", v->nome}};
    try {
        const std::string ora = adesso(servizi_);
        if (v->tipo == VerificaBrowser::Tipo::aggiorna) {
            // A read-only entry is refused before its body is loaded.
            if (!c.puoModificare(v->rec)) co_return errore("sola-lettura");
            const std::shared_ptr<const Testata> testata = c.testataLogin(v->rec);
            std::optional<Corpo> corpo = c.corpo(v->rec);
            if (!testata || !corpo) co_return errore("pagina");
            // The new password replaces the element; the test shows the old one stays as an
            // element no longer in use.
            sostituisci(*corpo, v->idElemento, ora, std::move(password), ora);
            OpzioniSalva opzioni;
            opzioni.sottofondo = true;
            co_await servizi_.gestore().salva(v->rec, *testata, std::move(*corpo),
                                              std::move(opzioni));
            servizi_.avvisa(traduci("Password di «{0}» aggiornata dal browser (la vecchia resta "
                                    "fra gli obsoleti).",
                                    v->nome),
                            v->rec);
            co_return json{{"esito", "aggiornato"}, {"nome", v->nome}};
        }
        Testata testata = nuovaTestata(ora);
        const std::set<std::string> codici = c.codici();
        testata.codice = prossimoCodice({codici.begin(), codici.end()});
        testata.attributo("descrizione").v = v->host;
        testata.attributo("urlAccesso").v = origineDellaPagina(url).value_or("https://" + v->host);
        testata.attributo("utente").v = utente;
        testata.origine = "browser";
        Corpo corpo;
        Elemento e = nuovoElemento("password", std::move(password), ora);
        e.segreto = true;
        e.origine = "browser";
        corpo.elementi.push_back(std::move(e));
        OpzioniSalva opzioni;
        opzioni.sottofondo = true;
        const std::string rec = co_await servizi_.gestore().salva(
            std::nullopt, std::move(testata), std::move(corpo), std::move(opzioni));
        servizi_.avvisa(traduci("Login «{0}» salvato dal browser.", v->host), rec);
        co_return json{{"esito", "creato"}, {"nome", v->host}};
    } catch (const std::exception& e) {
        co_return errore(e.what());
    }
}

// Registers browser_risposta to settle the open dialog, browser_abbinati to list pairings, and two
// commands that forget one pairing or all of them.
std::vector<Comando> RisposteBrowser::comandi() {
    using T = TipoArgomento;
    return {
        {"browser_risposta",
         {{"id", T::intero}, {"collega", T::booleano}},
         TipoRisultato::json,
         GestoreSincrono([this](const Argomenti& a) -> Risultato {
             return risolviAbbinamento(a.intero("id"), a.booleano("collega"));
         })},
        {"browser_abbinati",
         {},
         TipoRisultato::json,
         GestoreSincrono([this](const Argomenti&) -> Risultato {
             json elenco = json::array();
             for (const Abbinamento& a : abbinamenti_.elenco()) {
                 elenco.push_back({{"id", a.id}, {"browser", a.browser}, {"creato", a.creato}});
             }
             return elenco;
         })},
        {"browser_dimentica_abbinamento",
         {{"id", T::testo}},
         TipoRisultato::json,
         GestoreSincrono([this](const Argomenti& a) -> Risultato {
             // Only a forgotten pairing is announced; an unknown id returns null without a notice.
             const std::optional<std::string> browser = abbinamenti_.dimentica(a.testo("id"));
             if (browser) servizi_.avvisa(traduci("Estensione di {0} scollegata.", *browser));
             return json(nullptr);
         })},
        {"browser_dimentica_abbinamenti",
         {},
         TipoRisultato::json,
         GestoreSincrono([this](const Argomenti&) -> Risultato {
             abbinamenti_.dimenticaTutti();
             return json(nullptr);
         })},
    };
}

}  // namespace tovrin
