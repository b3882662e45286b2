/*
 * Drives the users commands through a command registry backed by a test harness, with the Italian
 * texts as expected answers. Single-device tests cover request codes, switching users on, approval
 * by typed fingerprint, and permissions. AltroDispositivo builds a second device with its own data
 * folder and engine. DueUtenti uses it so that Bea joins Anna's Bunch through a shared file, which
 * exercises sharing, making logins private, revoking and leaving. A manual clock is moved forward
 * before successive writes. Helpers drain pending spreads, pool work and events before reading
 * what the other device sees.
 */
#include "app/comandi/comandi_utenti.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>

#include "app/comandi/prova_servizi.h"
#include "core/bunch/cassaforte.h"
#include "core/crypto/codifiche.h"
#include "core/logins/login.h"
#include "core/utenti/richieste.h"

namespace tovrin {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// Anna's password, used where the founder's own password is needed to try leaving.
constexpr const char* kPassword = "cavallo-batteria-graffetta-42";
constexpr const char* kPasswordBea = "gabbiano-ombrello-tastiera-77";

// A fingerprint as a person types what they heard: lower case, in groups.
std::string comeDettata(const std::string& impronta) {
    // For example, "AB12-CD34" becomes " ab12  cd34 ". Each letter is lowered, each dash becomes
    // two spaces, and one space is added at each end. Approval must still accept this form.
    std::string t;
    for (const char c : impronta) {
        if (c == '-') {
            t += "  ";
            continue;
        }
        t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return " " + t + " ";
}

// Another device: its own data folder, registry, engine and commands.
struct AltroDispositivo {
    // Uses the minimum KDF parameters and registers the same command sets the window uses, so this
    // device answers the same command names.
    explicit AltroDispositivo(OrarioManuale& o) : orario(o) {
        servizi.impostaKdfNuovi(kKdfMinimo);
        comandi.aggiungi(servizi.comandi());
        comandi.aggiungi(comandiLuoghi(servizi));
        comandi.aggiungi(comandiUtenti(servizi));
        comandi.aggiungi(comandiRepliche(servizi));
        comandi.aggiungi(comandiScheda(servizi));
    }
    ~AltroDispositivo() {
        // Each of the 50 rounds waits for pending spreads, then for the thread pool, then for
        // queued events. Only after that is retrying stopped and the members destroyed.
        for (int giro = 0; giro < 50; ++giro) {
            test::aspetta(gestore.attendiDiffusioni());
            QThreadPool::globalInstance()->waitForDone();
            QCoreApplication::processEvents();
        }
        gestore.fermaRiprova();
    }
    json chiama(const std::string& nome, json argomenti = json::object()) {
        const Esito e = test::aspetta(comandi.chiama(nome, std::move(argomenti)));
        // A failed command's text becomes a runtime_error, which the errore helper turns back into
        // the message the tests compare.
        if (!e.riuscito()) throw std::runtime_error(std::get<std::string>(e.valore));
        return std::get<json>(std::get<Risultato>(e.valore));
    }

    // Members are initialized in declaration order. Each one below takes earlier ones by
    // reference, for example registro uses archivio and gestore uses registro and fabbrica, so
    // this order must be kept.
    OrarioManuale& orario;
    test::CartellaTemporanea dati;
    ArchivioRegistro archivio{dati.percorso()};
    Registro registro{archivio, orario, casuali, "portatile di Bea"};
    Fabbrica fabbrica{orario};
    Gestore gestore{registro, fabbrica, orario};
    PercorsiConsegnati consegnati;
    ServiziApplicazione servizi{registro, gestore, fabbrica, consegnati, orario, "it"};
    RegistroComandi comandi;
};

class Utenti : public test::ConServizi {
  protected:
    // Messages are compared in Italian. Tests that need another language switch it themselves.
    Utenti() { impostaLingua("it"); }

    json richiesta(const std::string& nome, const std::string& password = kPasswordBea) {
        return chiama("prepara_richiesta", {{"nome", nome}, {"password", password}});
    }
    // Reads the users snapshot through the stato command, the same path the shell uses.
    json utenti() { return chiama("stato")["aperta"]["utenti"]; }
    static const json* utente(const json& stato, const std::string& nome) {
        for (const json& u : stato["elenco"])
            if (u["nome"] == nome) return &u;
        return nullptr;
    }
};

TEST_F(Utenti, ARequestIsPreparedFromANameAndReadBackAsPasted) {
    // The padded name comes back trimmed to "Bea".
    const json r = richiesta("  Bea  ");
    const std::string codice = r["codice"];
    EXPECT_EQ(codice.rfind(kPrefissoRichiesta, 0), 0u) << codice;
    EXPECT_EQ(r["nome"], "Bea");
    EXPECT_FALSE(r["impronta"].get<std::string>().empty());
    EXPECT_EQ(r.dump().find(kPasswordBea), std::string::npos) << "never the password";

    // Pasted from a mail: broken over lines, with spaces.
    std::string incollato;
    // Cuts the code into 17-character pieces. Because i advances by 17, its parity alternates (0,
    // 17, 34...), so the pieces are followed in turn by "\n  " and " \r\n".
    for (std::size_t i = 0; i < codice.size(); i += 17)
        incollato += codice.substr(i, 17) + (i % 2 == 0 ? "\n  " : " \r\n");
    const json letta = chiama("leggi_richiesta", {{"codice", incollato}});
    EXPECT_EQ(letta, json({{"valida", true}, {"nome", "Bea"}, {"impronta", r["impronta"]}}));
}

TEST_F(Utenti, ACodeThatDoesNotReadSaysWhy) {
    const std::string codice = richiesta("Bea")["codice"];
    const std::string dentro = codice.substr(kPrefissoRichiesta.size());
    // Decodes the code after its prefix and swaps "Bea" for "Bob". It then re-encodes the text
    // unchanged otherwise, so only the signature check can catch it.
    std::string testo = byteInTesto(daBase64Url(dentro));
    testo.replace(testo.find("Bea"), 3, "Bob");
    const std::string manomesso = std::string(kPrefissoRichiesta) + aBase64Url(testoInByte(testo));

    const struct {
        std::string codice;
        nlohmann::json errore;
    } casi[] = {
        {"", nullptr},
        {" \n\t ", nullptr},
        {"ciao", "Non è un codice di richiesta di tovrin."},
        {std::string(kPrefissoRichiesta) + "@@@", "Codice di richiesta incompleto o illeggibile."},
        {codice.substr(0, codice.size() - 10), "Codice di richiesta incompleto o illeggibile."},
        {manomesso, "Codice di richiesta non valido o manomesso (la firma non torna)."},
    };
    for (const auto& c : casi) {
        const nlohmann::json letta = chiama("leggi_richiesta", {{"codice", c.codice}});
        EXPECT_EQ(letta, nlohmann::json({{"valida", false}, {"errore", c.errore}})) << c.codice;
    }
    // The same bad code, read again after switching to English, gives the English text.
    impostaLingua("en");
    EXPECT_EQ(chiama("leggi_richiesta", {{"codice", "ciao"}})["errore"],
              "This is not a tovrin request code.");
}

TEST_F(Utenti, ARefusedRequestSaysWhyWithoutThePassword) {
    const std::string e = errore([&] { richiesta("   "); });
    EXPECT_EQ(e, "Scrivi il tuo nome.");
    // 61 characters is one more than the 60 allowed.
    EXPECT_EQ(errore([&] { richiesta(std::string(61, 'a')); }),
              "Nome troppo lungo (al massimo 60 caratteri).");
}

TEST_F(Utenti, SwitchingUsersOnMakesThisOpenerTheFounderInTheSnapshot) {
    creaAperto("Casa");
    const json prima = utenti();
    // Before users are turned on, the opener counts as founder with both permissions, and the list
    // is empty.
    EXPECT_FALSE(prima["attivi"]);
    EXPECT_TRUE(prima["fondatore"]);
    EXPECT_EQ(prima["permessi"], json({{"invita", true}, {"amministra", true}}));
    EXPECT_EQ(prima["elenco"], json::array());

    eventi.clear();
    const json dopo = chiama("attiva_utenti", {{"nome", "Anna"}});
    EXPECT_TRUE(dopo["attivi"]);
    ASSERT_EQ(dopo["elenco"].size(), 1u) << dopo.dump();
    const json& anna = dopo["elenco"][0];
    EXPECT_EQ(anna["nome"], "Anna");
    EXPECT_TRUE(anna["fondatore"]);
    EXPECT_TRUE(anna["io"]);
    EXPECT_EQ(anna["impronta"], dopo["impronta"]);
    EXPECT_EQ(dopo["improntaFondatore"], dopo["impronta"]);
    // The shell hears of it with the next snapshot.
    giraCiclo();
    const auto cambio = std::find_if(eventi.rbegin(), eventi.rend(),
                                     [](const auto& e) { return e.first == "cambio"; });
    ASSERT_NE(cambio, eventi.rend());
    EXPECT_EQ(cambio->second["aperta"]["utenti"], dopo);
    // Once on, asking again changes nothing.
    EXPECT_EQ(chiama("attiva_utenti", {{"nome", "Altro"}}), dopo);
}

TEST_F(Utenti, ApprovingNeedsTheFingerprintTheApproverTyped) {
    creaAperto("Casa");
    const json bea = richiesta("Bea");
    const json altra = richiesta("Carlo");
    const auto approva = [&](const json& impronta, bool invita) {
        return chiama("approva_richiesta", {{"codice", bea["codice"]},
                                            {"impronta", impronta},
                                            {"invita", invita},
                                            {"amministra", false}});
    };
    // The fingerprint shown on this screen is the request's own: typing another one refuses.
    EXPECT_EQ(errore([&] { approva(altra["impronta"], true); }),
              "L'impronta non corrisponde a quella della richiesta: non approvare (il codice "
              "potrebbe non essere della persona giusta).");
    EXPECT_EQ(errore([&] { approva("", true); }).rfind("L'impronta non corrisponde", 0), 0u);
    EXPECT_FALSE(utenti()["attivi"]) << "nothing was written";

    // The dictated form, lowercase with spaces, passes, and this first approval also turns users
    // on.
    const json esito = approva(comeDettata(bea["impronta"]), true);
    const json stato = utenti();
    EXPECT_TRUE(stato["attivi"]) << "the first approval turns users on";
    EXPECT_EQ(esito["improntaFondatore"], stato["impronta"]);
    ASSERT_EQ(stato["elenco"].size(), 2u) << stato.dump();
    const json* nuova = utente(stato, "Bea");
    ASSERT_NE(nuova, nullptr);
    EXPECT_EQ((*nuova)["impronta"], bea["impronta"]);
    EXPECT_EQ((*nuova)["permessi"], json({{"invita", true}, {"amministra", false}}));
    EXPECT_FALSE((*nuova)["io"]);

    // Approving the same code a second time is refused by name.
    EXPECT_EQ(errore([&] { approva(bea["impronta"], false); }), "«Bea» è già nel Bunch.");

    // The clock moves forward before the next write, as it does before every later change in these
    // tests.
    orario.avanza(std::chrono::seconds(1));
    const json cambiato = chiama("cambia_permessi",
                                 {{"id", (*nuova)["id"]}, {"invita", false}, {"amministra", true}});
    EXPECT_EQ((*utente(cambiato, "Bea"))["permessi"],
              json({{"invita", false}, {"amministra", true}}));
    EXPECT_EQ(utenti(), cambiato);
}

TEST_F(Utenti, TheUsersCommandsNeedAnOpenBunch) {
    // Four commands are checked; each must refuse with the same text when nothing is open.
    for (const auto& [nome, argomenti] : std::vector<std::pair<std::string, json>>{
             {"utenti_bunch", json::object()},
             {"attiva_utenti", {{"nome", "Anna"}}},
             {"approva_richiesta",
              {{"codice", "x"}, {"impronta", "x"}, {"invita", false}, {"amministra", false}}},
             {"cambia_permessi", {{"id", "x"}, {"invita", false}, {"amministra", false}}},
         })
        EXPECT_EQ(errore([&] { chiama(nome, argomenti); }), "Nessun Bunch aperto.") << nome;
}

TEST_F(Utenti, AnInvitedUserConfirmsTheFoundersFingerprintAtTheFirstOpening) {
    const std::string id = creaInFile("Casa");
    chiama("attiva_utenti", {{"nome", "Anna"}});
    const std::string file = dati.percorso() + "/documenti/Casa.tovrin";
    ASSERT_TRUE(fs::exists(file));

    auto b = std::make_unique<AltroDispositivo>(orario);
    const json bea = b->chiama("prepara_richiesta", {{"nome", "Bea"}, {"password", kPasswordBea}});
    const json approvata = chiama("approva_richiesta", {{"codice", bea["codice"]},
                                                        {"impronta", bea["impronta"]},
                                                        {"invita", false},
                                                        {"amministra", false}});
    const std::string fondatore = approvata["improntaFondatore"];
    // Finishes the founder's pending work so the shared file holds the approval before Bea's
    // device reads it.
    finisciLavori(gestore);

    // Bea's device may only use a path handed out as a file choice, so the path is registered
    // before adding the replica.
    b->consegnati.registra(Scelta::file, file);
    b->chiama("aggiungi_replica", {{"fileScelto", file}});
    const auto apri = [&](const json& confermata) {
        return b->chiama("apri_bunch",
                         {{"id", id}, {"password", kPasswordBea}, {"fondatore", confermata}});
    };
    // Nothing confirmed: the opening stops at the fingerprint to compare, and nothing is open.
    EXPECT_EQ(apri(nullptr), json({{"fondatoreDaConfermare", fondatore}}));
    EXPECT_EQ(b->gestore.aperta(), nullptr);
    // What comes back must be the fingerprint the opening finds.
    EXPECT_EQ(errore([&] { apri(bea["impronta"]); }),
              "L'impronta del fondatore non corrisponde a quella di questo Bunch: non apro.");
    EXPECT_EQ(b->gestore.aperta(), nullptr);

    const json aperta = apri(fondatore)["aperta"];
    EXPECT_EQ(aperta["id"], id);
    const json stato = aperta["utenti"];
    EXPECT_FALSE(stato["fondatore"]);
    EXPECT_EQ(stato["impronta"], bea["impronta"]);
    EXPECT_EQ(stato["improntaFondatore"], fondatore);
    EXPECT_EQ(stato["permessi"], json({{"invita", false}, {"amministra", false}}));
    EXPECT_EQ(stato["elenco"].size(), 2u);

    // Confirmed once: this device knows the founder from now on.
    b->chiama("blocca");
    EXPECT_EQ(apri(nullptr)["aperta"]["id"], id);
    b->chiama("blocca");
}

TEST_F(Utenti, NobodyElseToNameBeforeASecondUser) {
    creaAperto("Casa");
    Testata t = nuovaTestata("2025-11-01T00:00:00.000Z");
    t.codice = "posta";
    t.attributo("descrizione").v = "Posta";
    const std::string rec = test::aspetta(gestore.salva(std::nullopt, t, Corpo{}));
    const auto chiLoVede = [&] {
        return chiama("scheda_login", {{"rec", rec}, {"versione", nullptr}})["chiLoVede"];
    };
    // Null before users are turned on, and still null after with only Anna.
    EXPECT_EQ(chiLoVede(), nullptr);
    chiama("attiva_utenti", {{"nome", "Anna"}});
    EXPECT_EQ(chiLoVede(), nullptr);
}

// Anna's Bunch in a shared file, one login from before users, and Bea let in and opening it at
// her own device.
class DueUtenti : public Utenti {
  protected:
    // The steps must run in this order. First the Bunch in a file, then an old login saved before
    // users exist, then users turned on. After that, Bea's request is prepared on her device and
    // approved here, and spreads finish. Finally, Bea registers the file, adds the replica and
    // opens with the founder's fingerprint.
    void SetUp() override {
        id = creaInFile("Casa");
        vecchio = nuovoLogin(gestore, "vecchio");
        chiama("attiva_utenti", {{"nome", "Anna"}});
        bea = std::make_unique<AltroDispositivo>(orario);
        const json r =
            bea->chiama("prepara_richiesta", {{"nome", "Bea"}, {"password", kPasswordBea}});
        const json ok = chiama("approva_richiesta", {{"codice", r["codice"]},
                                                     {"impronta", r["impronta"]},
                                                     {"invita", false},
                                                     {"amministra", false}});
        quieto(gestore);
        bea->consegnati.registra(Scelta::file, file());
        bea->chiama("aggiungi_replica", {{"fileScelto", file()}});
        bea->chiama(
            "apri_bunch",
            {{"id", id}, {"password", kPasswordBea}, {"fondatore", ok["improntaFondatore"]}});
        const json stato = utenti();
        ASSERT_NE(utente(stato, "Bea"), nullptr) << chiama("stato").dump();
        idBea = (*utente(stato, "Bea"))["id"];
    }
    void TearDown() override {
        // Bea is locked only if she is still open, since some tests leave her Bunch. Resetting
        // then runs the draining destructor.
        if (bea->gestore.aperta() != nullptr) bea->chiama("blocca");
        bea.reset();
    }
    std::string file() const { return dati.percorso() + "/documenti/Casa.tovrin"; }
    std::string nuovoLogin(Gestore& g, const std::string& codice) {
        // One second forward before each save, so successive writes get distinct times.
        orario.avanza(std::chrono::seconds(1));
        const std::string ora = "2025-11-01T00:00:00.000Z";
        Testata t = nuovaTestata(ora);
        t.codice = codice;
        t.attributo("descrizione").v = codice;
        Corpo corpo;
        corpo.elementi.push_back(nuovoElemento("utente", BufferSicuro::daTesto("mario"), ora));
        return test::aspetta(g.salva(std::nullopt, t, std::move(corpo)));
    }
    // Every write spread, the Bunch left open.
    static void quieto(Gestore& g) {
        // Twenty rounds of waiting for spreads, the pool and events; the Bunch stays open.
        for (int giro = 0; giro < 20; ++giro) {
            test::aspetta(g.attendiDiffusioni());
            QThreadPool::globalInstance()->waitForDone();
            QCoreApplication::processEvents();
        }
    }
    // What the other device reads of the shared file once it aligns.
    json schedaDiBea(const std::string& rec) {
        // Anna's writes are spread first, and Bea's device aligns with the file before it reads.
        quieto(gestore);
        bea->chiama("sincronizza_bunch", {{"id", id}});
        return bea->chiama("scheda_login", {{"rec", rec}, {"versione", nullptr}});
    }

    std::string id;
    std::string idBea;
    std::string vecchio;
    std::unique_ptr<AltroDispositivo> bea;
};

TEST_F(DueUtenti, ALoginsCardSaysWhoSeesItAndTheOwnerShares) {
    const std::string mio = nuovoLogin(gestore, "posta");
    const auto scheda = [&](const std::string& rec) {
        return chiama("scheda_login", {{"rec", rec}, {"versione", nullptr}});
    };
    // A login saved after users are on is Anna's private one, with nobody else given access yet.
    const json privato = scheda(mio)["chiLoVede"];
    EXPECT_EQ(privato, json({{"privato", true},
                             {"proprietario", {{"id", "fondatore"}, {"nome", "Anna"}}},
                             {"accesso", json::array()},
                             {"mio", true},
                             {"posso", "proprietario"}}));
    const json diTutti = scheda(vecchio)["chiLoVede"];
    EXPECT_FALSE(diTutti["privato"]);
    EXPECT_EQ(diTutti["posso"], "tutti");
    // Bea cannot find Anna's private login until it is shared with her.
    EXPECT_EQ(schedaDiBea(mio), json({{"trovato", false}})) << "not hers to read yet";
    // The old whole-Bunch login is readable by Bea but not modifiable, since she is not an
    // administrator.
    EXPECT_EQ(schedaDiBea(vecchio)["chiLoVede"]["posso"], "lettura");
    EXPECT_FALSE(schedaDiBea(vecchio)["modificabile"]) << "a whole-Bunch login is the admins'";

    orario.avanza(std::chrono::seconds(1));
    // Giving Bea "lettura" lists her as a reader. Upgrading her to "modifica" later makes the
    // login modifiable on her device.
    const json dopo = chiama("condividi_login", {{"rec", mio}, {"accesso", {{idBea, "lettura"}}}});
    EXPECT_EQ(
        dopo["accesso"],
        json::array({{{"id", idBea}, {"nome", "Bea"}, {"accesso", "lettura"}, {"tolto", false}}}));
    EXPECT_EQ(scheda(mio)["chiLoVede"], dopo);
    const json suo = schedaDiBea(mio);
    EXPECT_EQ(suo["chiLoVede"]["posso"], "lettura");
    EXPECT_FALSE(suo["chiLoVede"]["mio"]);
    EXPECT_FALSE(suo["modificabile"]) << "a reader only reads";

    orario.avanza(std::chrono::seconds(1));
    chiama("condividi_login", {{"rec", mio}, {"accesso", {{idBea, "modifica"}}}});
    EXPECT_TRUE(schedaDiBea(mio)["modificabile"]);

    // A bare string and a non-string level are both refused before the engine is reached.
    for (const json& sbagliato : {json("Bea"), json({{idBea, true}})})
        EXPECT_NE(errore([&] {
                      chiama("condividi_login", {{"rec", mio}, {"accesso", sbagliato}});
                  }),
                  "")
            << sbagliato;
    // Only the owner shares.
    EXPECT_NE(errore([&] {
                  // Bea is not the owner, so her share attempt is refused.
                  bea->chiama("condividi_login", {{"rec", mio}, {"accesso", json::object()}});
              }),
              "");
}

TEST_F(DueUtenti, TheFounderMakesOldLoginsPrivateAndRemovesSomeone) {
    orario.avanza(std::chrono::seconds(1));
    // One whole-Bunch login exists, so one is made private. Its record id changes, but its code
    // stays "vecchio".
    EXPECT_EQ(chiama("rendi_privati"), json({{"resi", 1}}));
    // The login goes on as a new private one of the founder's; the old one is deleted.
    const auto& elenco = gestore.aperta()->elenco();
    ASSERT_EQ(elenco.size(), 1u);
    ASSERT_NE(elenco.front().rec, vecchio);
    const std::string suo = elenco.front().rec;
    EXPECT_EQ(elenco.front().testata->codice, "vecchio");
    const json chi = chiama("scheda_login", {{"rec", suo}, {"versione", nullptr}})["chiLoVede"];
    EXPECT_TRUE(chi["privato"]);
    EXPECT_TRUE(chi["mio"]);
    // A second call finds nothing left and answers 0.
    EXPECT_EQ(chiama("rendi_privati"), json({{"resi", 0}})) << "nothing left to make private";
    // The new private login is Anna's, so Bea cannot find it.
    EXPECT_EQ(schedaDiBea(suo), json({{"trovato", false}}));
    EXPECT_NE(errore([&] { bea->chiama("rendi_privati"); }), "") << "only the founder";

    orario.avanza(std::chrono::seconds(1));
    // Bea, who has no admin permission, cannot revoke the founder.
    EXPECT_NE(errore([&] { bea->chiama("revoca_utente", {{"id", "fondatore"}}); }), "");
    const json stato = chiama("revoca_utente", {{"id", idBea}});
    EXPECT_TRUE((*utente(stato, "Bea"))["revocato"]);
    // Revoking Bea moves the epoch from 0 to 1.
    EXPECT_EQ(stato["epoca"], 1);
    EXPECT_EQ(utenti(), stato);
}

TEST_F(DueUtenti, LeavingTakesOnesOwnLoginsIntoANewBunchInTheChosenFolder) {
    nuovoLogin(bea->gestore, "bici");
    // Bea owns the login she saved. Anna owns none, since her only login dates from before users
    // were turned on.
    EXPECT_EQ(bea->chiama("login_miei"), 1);
    EXPECT_EQ(chiama("login_miei"), 0) << "the old one is the Bunch's, not Anna's own";

    const std::string cartella = bea->dati.percorso() + "/suoi";
    fs::create_directories(cartella);
    const auto esci = [&](const std::string& etichetta) {
        return bea->chiama(
            "esci_dal_bunch",
            {{"etichetta", etichetta}, {"password", kPasswordBea}, {"cartellaScelta", cartella}});
    };
    // A folder the dialog did not hand out, or no name: nothing written, nothing left.
    EXPECT_NE(errore([&] { esci("Miei"); }), "");
    bea->consegnati.registra(Scelta::cartella, cartella);
    // After the folder is registered, a blank label still fails with the name message, and the
    // folder stays empty.
    EXPECT_EQ(errore([&] { esci("  "); }), "Manca il nome.");
    EXPECT_TRUE(fs::is_empty(cartella));
    // Both refusals leave Bea with the shared Bunch still open.
    EXPECT_EQ(bea->chiama("stato")["aperta"]["id"], id);
    // The founder does not leave their own Bunch.
    consegnati.registra(Scelta::cartella, cartella);
    EXPECT_EQ(
        errore([&] {
            chiama("esci_dal_bunch",
                   {{"etichetta", "Via"}, {"password", kPassword}, {"cartellaScelta", cartella}});
        }),
        "Il fondatore non esce dal suo Bunch: può cancellarlo.");

    // Leaving succeeds, carrying Bea's one login into a new Bunch left open on her device. Its
    // file name matches what nome_file_bunch derives from the label.
    const json esito = esci("I miei login");
    EXPECT_EQ(esito["portati"], 1);
    EXPECT_EQ(esito["etichetta"], "I miei login");
    const std::string nomeFile = chiama("nome_file_bunch", {{"etichetta", "I miei login"}});
    EXPECT_TRUE(fs::exists(cartella + "/" + nomeFile)) << nomeFile;
    const json aperta = bea->chiama("stato")["aperta"];
    EXPECT_EQ(aperta["id"], esito["id"]);
    ASSERT_EQ(bea->gestore.aperta()->elenco().size(), 1u);
    EXPECT_EQ(bea->gestore.aperta()->elenco().front().testata->codice, "bici");

    quieto(bea->gestore);
    // Once Bea's writes have spread and Anna realigns, the shared Bunch shows her as having left.
    test::aspetta(gestore.riallinea(id));
    EXPECT_TRUE((*utente(utenti(), "Bea"))["uscito"]);
}

}  // namespace
}  // namespace tovrin
