/*
 * Tests RisposteBrowser on the ConServizi fixture. Requests go through rispondi, the page's side
 * goes through the registered commands, and emitted events are read back from eventi. A pairing is
 * driven by starting an abbina task, reading the "browser-abbina" event for its id, and answering
 * with browser_risposta; avanza moves the clock past the 120-second limit. The cases cover the
 * token and open-Bunch gate, code parsing and the one-dialog rule, pairings the extension stopped
 * waiting for, and searching, filling and saving logins for one page.
 */
#include "app/comandi/risposte_browser.h"

#include <gtest/gtest.h>

#include "app/comandi/prova_servizi.h"
#include "core/bunch/cassaforte.h"

namespace tovrin {
namespace {

using json = nlohmann::json;

// Logins saved by the helper use this page's host as their access URL, so they are proposed here.
constexpr char kPagina[] = "https://accedi.example.com/login";

class Browser : public test::ConServizi {
  protected:
    // The commands must be registered before chiama can reach browser_risposta. The Bunch "Casa"
    // is created open.
    void SetUp() override {
        comandi.aggiungi(risposte.comandi());
        idBunch = creaAperto("Casa");
    }

    json chiedi(json richiesta, std::function<bool()> atteso = nullptr) {
        return test::aspetta(risposte.rispondi(std::move(richiesta), std::move(atteso)));
    }
    // A pairing confirmed by the user; the token the extension gets.
    std::string abbina() {
        // The task suspends at the dialog, and its event carries the id that browser_risposta
        // needs. Waiting on the task completes only after the answer.
        QCoro::Task<json> t = risposte.rispondi({{"tipo", "abbina"}, {"codice", "1234"}}, nullptr);
        const json evento = eventoDi("browser-abbina");
        EXPECT_EQ(chiama("browser_risposta", {{"id", evento["id"]}, {"collega", true}}),
                  json({{"scaduta", false}}));
        return test::aspetta(std::move(t))["gettone"];
    }
    json eventoDi(const std::string& nome) {
        // Scans from the newest event, so the latest one with that name wins; returns null if none
        // matches.
        for (auto it = eventi.rbegin(); it != eventi.rend(); ++it)
            if (it->first == nome) return it->second;
        return nullptr;
    }
    std::string login(const std::string& descrizione, const std::string& utente,
                      const std::string& password) {
        // Fixed timestamps keep the entry reproducible, and the description doubles as its code.
        Testata t = nuovaTestata("2026-01-01T00:00:00.000Z");
        t.codice = descrizione;
        t.attributo("descrizione").v = descrizione;
        t.attributo("urlAccesso").v = "accedi.example.com";
        t.attributo("utente").v = utente;
        Corpo c;
        Elemento e =
            nuovoElemento("password", BufferSicuro::daTesto(password), "2026-01-01T00:00:00.000Z");
        e.segreto = true;
        c.elementi.push_back(std::move(e));
        return test::aspetta(gestore.salva(std::nullopt, std::move(t), std::move(c)));
    }

    RisposteBrowser risposte{servizi, archivio};
    std::string idBunch;
};

TEST_F(Browser, TheGateWantsAPairedTokenThenAnOpenBunch) {
    EXPECT_EQ(chiedi({{"tipo", "stato"}}),
              json({{"abbinato", false}, {"aperto", false}, {"bunch", ""}}));
    EXPECT_EQ(chiedi({{"tipo", "cerca"}, {"url", kPagina}}), json({{"errore", "non-abbinato"}}));
    // An arbitrary token that was never issued is still rejected.
    EXPECT_EQ(chiedi({{"tipo", "cerca"}, {"gettone", std::string(19, 'a')}, {"url", kPagina}}),
              json({{"errore", "non-abbinato"}}));
    // A non-object request is treated as empty, so it fails the token check.
    EXPECT_EQ(chiedi(json::array()), json({{"errore", "non-abbinato"}}));

    const std::string gettone = abbina();
    EXPECT_EQ(chiedi({{"tipo", "stato"}, {"gettone", gettone}}),
              json({{"abbinato", true}, {"aperto", true}, {"bunch", "Casa"}}));
    EXPECT_EQ(chiedi({{"tipo", "boh"}, {"gettone", gettone}}), json({{"errore", "tipo"}}));
    // Locking after pairing: the token still passes, but the open-Bunch check fails.
    servizi.blocca();
    EXPECT_EQ(chiedi({{"tipo", "cerca"}, {"gettone", gettone}, {"url", kPagina}}),
              json({{"errore", "bloccato"}}));
}

TEST_F(Browser, PairingTakesFourDigitsAndOneDialogAtATime) {
    const struct {
        json codice;
        bool valido;
    } codici[] = {{"12a3", false}, {"123", false}, {7, false}, {"1 2 3 4", true}, {"12345", true}};
    for (const auto& c : codici) {
        eventi.clear();
        QCoro::Task<json> t =
            risposte.rispondi({{"tipo", "abbina"}, {"codice", c.codice}}, nullptr);
        if (!c.valido) {
            EXPECT_EQ(test::aspetta(std::move(t)), json({{"errore", "codice"}})) << c.codice;
            continue;
        }
        const json evento = eventoDi("browser-abbina");
        EXPECT_EQ(evento["codice"], "1234");
        EXPECT_EQ(evento["browser"], "browser");
        // A second pairing is refused while the first dialog is open.
        EXPECT_EQ(chiedi({{"tipo", "abbina"}, {"codice", "9999"}}), json({{"errore", "occupato"}}));
        EXPECT_EQ(chiama("browser_risposta", {{"id", evento["id"]}, {"collega", false}}),
                  json({{"scaduta", false}}));
        EXPECT_EQ(test::aspetta(std::move(t)), json({{"errore", "rifiutato"}}));
    }
    // Declining every dialog leaves no pairing stored.
    EXPECT_TRUE(chiama("browser_abbinati", json::object()).empty());
}

TEST_F(Browser, APairingTheExtensionNoLongerWaitsForIsNotKept) {
    // The host's limit passes while the dialog is open.
    QCoro::Task<json> t = risposte.rispondi(
        {{"tipo", "abbina"}, {"codice", "4321"}, {"browser", std::string(50, 'B')}}, nullptr);
    const json evento = eventoDi("browser-abbina");
    // A 50-character browser name is cut to 40.
    EXPECT_EQ(evento["browser"].get<std::string>().size(), 40U);
    // 121 seconds passes the 120-second limit and fires the alarm.
    avanza(std::chrono::seconds(121));
    EXPECT_EQ(eventoDi("browser-abbina-scaduto")["id"], evento["id"]);
    EXPECT_EQ(test::aspetta(std::move(t)), json({{"errore", "rifiutato"}}));
    // An answer after the timeout finds the dialog already finished.
    EXPECT_EQ(chiama("browser_risposta", {{"id", evento["id"]}, {"collega", true}}),
              json({{"scaduta", true}}));

    // The connection closed before the user said yes.
    bool atteso = true;
    QCoro::Task<json> u =
        risposte.rispondi({{"tipo", "abbina"}, {"codice", "4321"}}, [&atteso] { return atteso; });
    // The extension stops waiting before the user confirms, so the yes is reported as expired and
    // no token is stored.
    atteso = false;
    EXPECT_EQ(
        chiama("browser_risposta", {{"id", eventoDi("browser-abbina")["id"]}, {"collega", true}}),
        json({{"scaduta", true}}));
    EXPECT_EQ(test::aspetta(std::move(u)), json({{"errore", "rifiutato"}}));
    EXPECT_TRUE(chiama("browser_abbinati", json::object()).empty());
}

TEST_F(Browser, AProposedLoginFillsThePageAndATypedOneIsSaved) {
    const std::string gettone = abbina();
    const std::string posta = login("Posta", "anna", "vecchia-password");
    const json base{{"gettone", gettone}, {"url", kPagina}};
    // Merges extra fields over the token and page; a "url" in extra overrides kPagina.
    auto con = [&](json extra) {
        json r = base;
        r.update(extra);
        return r;
    };

    const json trovati = chiedi(con({{"tipo", "cerca"}}));
    ASSERT_EQ(trovati["voci"].size(), 1U);
    EXPECT_EQ(trovati["voci"][0],
              json({{"rec", posta}, {"nome", "Posta"}, {"utente", "anna"}, {"totp", false}}));
    EXPECT_EQ(chiedi(con({{"tipo", "valori"}, {"rec", posta}})),
              json({{"utente", "anna"}, {"password", "vecchia-password"}}));
    // The same rec, requested from a page on another host, is not proposed.
    EXPECT_EQ(chiedi(con({{"tipo", "valori"}, {"rec", posta}, {"url", "https://altro.example/"}})),
              json({{"errore", "non-proposto"}}));

    // The cases run in order against one entry. "same" matches even though the user name is "Anna"
    // rather than "anna". The http page is refused, "update" replaces anna's password, and "new"
    // creates an entry because no entry has the user bruno.
    const struct {
        const char* nome;
        json richiesta;
        json risposta;
    } casi[] = {
        {"same",
         {{"utente", "Anna"}, {"password", "vecchia-password"}},
         {{"esito", "uguale"}, {"nome", "Posta"}}},
        {"empty", {{"utente", "anna"}, {"password", ""}}, {{"errore", "valori"}}},
        {"too long",
         {{"utente", "anna"}, {"password", std::string(1001, 'x')}},
         {{"errore", "valori"}}},
        {"http page",
         {{"utente", "anna"}, {"password", "p"}, {"url", "http://accedi.example.com/"}},
         {{"errore", "pagina"}}},
        {"update",
         {{"utente", "anna"}, {"password", "nuova-password"}},
         {{"esito", "aggiornato"}, {"nome", "Posta"}}},
        {"new",
         {{"utente", "bruno"}, {"password", "sua-password"}},
         {{"esito", "creato"}, {"nome", "accedi.example.com"}}},
    };
    for (const auto& c : casi) {
        json r = con({{"tipo", "salva"}});
        r.update(c.richiesta);
        EXPECT_EQ(chiedi(r), c.risposta) << c.nome;
    }
    // Waits on the manager before reading back what the background saves stored.
    test::aspetta(gestore.attendiDiffusioni());

    Cassaforte& c = *gestore.aperta();
    const Corpo corpo = *c.corpo(posta);
    // The old password stays, obsolete, beside the new one.
    ASSERT_EQ(corpo.elementi.size(), 2U);
    for (const Elemento& e : corpo.elementi)
        EXPECT_EQ(e.valore.testo(), e.inUso() ? "nuova-password" : "vecchia-password");
    EXPECT_NE(corpo.elementi[0].inUso(), corpo.elementi[1].inUso());
    // The latest notice is for the new login, and its "apri" field holds the new rec.
    EXPECT_EQ(eventoDi("avviso")["testo"], "Login “accedi.example.com” saved from the browser.");
    const std::string nuovo = eventoDi("avviso")["apri"];
    const auto t = c.testataLogin(nuovo);
    // The access URL is kPagina's origin, without the path.
    EXPECT_EQ(t->attributo("urlAccesso").v, "https://accedi.example.com");
    EXPECT_EQ(t->attributo("utente").v, "bruno");
    EXPECT_EQ(t->origine, "browser");
    EXPECT_EQ(c.corpo(nuovo)->elementi.at(0).origine, "browser");
    EXPECT_TRUE(c.corpo(nuovo)->elementi.at(0).segreto);
}

}  // namespace
}  // namespace tovrin
