/*
 * Exercises ServiziApplicazione through its command table, calling commands by name with chiama
 * and checking the answers, the events collected in eventi and the engine's state. Time moves only
 * through avanza, and work posted to the loop runs only when giraCiclo turns it, so a test can see
 * a change gathered before it is sent. The tests cover the snapshot, change batching, looking at
 * the registry for outside changes, locking, settings, opening with consent to a costly
 * derivation, the replica map and copying to the clipboard natively.
 */
#include "app/comandi/servizi_applicazione.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThreadPool>
#include <filesystem>

#include "app/comandi/prova_servizi.h"
#include "app/messages/messaggi.h"
#include "app/ricerca/confronto.h"
#include "app/ricerca/elementi_in_chiaro.h"
#include "core/crypto/chiavi.h"
#include "core/crypto/impronte.h"
#include "core/logins/login.h"
#include "replication/places/fabbrica.h"
#include "replication/sync/gestore.h"
#include "testing/aspetta.h"

namespace tovrin {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

using Servizi = test::ConServizi;

// The snapshot is built fresh for each "stato". With nothing registered, the Bunch list is empty
// and "aperta" is null. After one Bunch is created, its single disk replica shows as active, and
// the open Bunch's label comes from its registry entry.
TEST_F(Servizi, TheSnapshotShowsTheKnownBunchesAndTheOpenOne) {
    EXPECT_EQ(chiama("stato")["cassaforti"], json::array());
    EXPECT_EQ(chiama("stato")["aperta"], nullptr);

    const std::string id = creaAperto("Casa");
    const json stato = chiama("stato");
    ASSERT_EQ(stato["cassaforti"].size(), 1u);
    EXPECT_EQ(stato["cassaforti"][0]["etichetta"], "Casa");
    EXPECT_EQ(stato["cassaforti"][0]["copie"][0]["tipo"], "disco");
    EXPECT_EQ(stato["cassaforti"][0]["copie"][0]["attiva"], true);
    EXPECT_EQ(stato["aperta"]["id"], id);
    EXPECT_EQ(stato["aperta"]["etichetta"], "Casa");
    EXPECT_EQ(stato["dispositivo"]["id"], registro.dispositivo());
    EXPECT_TRUE(stato["puoUscire"].is_boolean());
    EXPECT_TRUE(stato["sincronia"]["fase"].is_string());
}

// On the first notification, cambiato sets cambioInViaggio_ and posts one singleShot; the second
// notification returns early. Nothing is sent until the loop turns. The one snapshot then carries
// the new label and daFuori false, because the engine's listener passes false.
TEST_F(Servizi, ABurstOfChangesReachesThePageAsOneSnapshot) {
    creaAperto("Casa");
    eventi.clear();
    registro.rinomina(registro.cassaforti().front().id, "Casa al mare");
    gestore.notificaCambio();
    gestore.notificaCambio();
    EXPECT_TRUE(eventi.empty()) << "sent once the loop is free";
    giraCiclo();
    ASSERT_EQ(eventi.size(), 1u);
    EXPECT_EQ(eventi[0].first, "cambio");
    EXPECT_EQ(eventi[0].second["cassaforti"][0]["etichetta"], "Casa al mare");
    EXPECT_EQ(eventi[0].second["daFuori"], false);
}

// A second Registro over the same store path stands for another program. Advancing 3 s wakes the
// periodic look (kSguardoRegistro), and controllaRegistro fires the changed-elsewhere handler with
// true. The posted snapshot then carries daFuori true and the other device's name. The loop is
// turned and eventi cleared first, so only the later events are checked.
TEST_F(Servizi, AChangeByAnotherProgramIsSeenWithinSeconds) {
    ArchivioRegistro altroArchivio{datiRegistro.percorso()};
    Registro altro{altroArchivio, orario, casuali, "altro"};
    altro.impostaNomeDispositivo("Portatile");
    giraCiclo();
    eventi.clear();
    avanza(3s);
    giraCiclo();
    ASSERT_FALSE(eventi.empty());
    EXPECT_EQ(eventi.back().second["daFuori"], true);
    EXPECT_EQ(eventi.back().second["dispositivo"]["nome"], "Portatile");
}

// blocca sends "blocco" only when a Bunch was open before chiudi. The second lock, with nothing
// open, therefore adds no event.
TEST_F(Servizi, LockingWipesTheBunchAndTellsThePageOnce) {
    creaAperto("Casa");
    eventi.clear();
    chiama("blocca");
    EXPECT_EQ(gestore.aperta(), nullptr);
    EXPECT_TRUE(pulito);
    ASSERT_EQ(eventi.size(), 1u);
    EXPECT_EQ(eventi[0].first, "blocco");
    EXPECT_EQ(eventi[0].second["avviso"], nullptr);

    chiama("blocca");
    EXPECT_EQ(eventi.size(), 1u) << "nothing was open";
}

// The handler added with suBlocco records the cache size at the moment it runs. Expecting zero
// shows the decrypted items are already gone when the lock's handlers run, for a manual lock and
// for an idle lock alike.
TEST_F(Servizi, EveryLockEmptiesTheDecryptedItemsBeforeTheHostOrThePageHearOfIt) {
    const std::string id = creaAperto("Casa");
    Testata t = nuovaTestata("2026-01-01T00:00:00.000Z");
    t.codice = "banca";
    t.attributo("descrizione").v = "Banca";
    Corpo corpo;
    corpo.elementi.push_back(
        nuovoElemento("password", BufferSicuro::daTesto("1234"), "2026-01-01T00:00:00.000Z"));
    test::aspetta(gestore.salva(std::nullopt, t, std::move(corpo)));
    ElementiInChiaro& cache = servizi.elementiInChiaro();
    std::optional<std::size_t> allaPulizia;
    servizi.suBlocco([&] { allaPulizia = cache.quanti(); });

    struct Caso {
        const char* come;
        std::function<void()> blocca;
    };
    // The two ways of locking run in turn. Each case reopens the Bunch if the previous case left
    // it closed, then fills the cache again.
    const std::vector<Caso> casi = {
        {"by hand", [&] { chiama("blocca"); }},
        {"after the idle minutes",
         [&] {
             // With one idle minute set, a two-minute advance after the activity mark passes the
             // limit.
             chiama("imposta_impostazione", {{"chiave", "bloccoMinuti"}, {"valore", 1}});
             servizi.bloccoAutomatico().attivita();
             avanza(2min);
         }},
    };
    for (const auto& caso : casi) {
        SCOPED_TRACE(caso.come);
        if (!gestore.aperta())
            chiama("apri_bunch", {{"id", id}, {"password", "cavallo-batteria-graffetta-42"}});
        const Ricerca q{analizzaRicerca("1234"), false, std::nullopt};
        Ricercatore r;
        // The search is handed the cache, which then holds the one matching item; that is the
        // state each lock must undo.
        ASSERT_EQ(r.cerca(gestore.aperta()->elenco(), q, &cache).righe.size(), 1u);
        ASSERT_EQ(cache.quanti(), 1u);
        allaPulizia.reset();

        caso.blocca();
        EXPECT_EQ(gestore.aperta(), nullptr);
        EXPECT_EQ(allaPulizia, 0u);
        EXPECT_EQ(cache.quanti(), 0u);
    }
}

// Five minutes pass without a lock while modifiche_in_corso is true. Once it is false, a further
// 15 s is enough to lock. The notice is built by traduci in the language applied from the settings
// ("en" here), with the minutes filling {0}.
TEST_F(Servizi, AutoLockSpeaksTheChosenLanguageAndWaitsForUnsavedChanges) {
    chiama("imposta_impostazione", {{"chiave", "bloccoMinuti"}, {"valore", 1}});
    creaAperto("Casa");
    servizi.bloccoAutomatico().attivita();
    chiama("modifiche_in_corso", {{"valore", true}});
    avanza(5min);
    EXPECT_NE(gestore.aperta(), nullptr);
    chiama("modifiche_in_corso", {{"valore", false}});
    eventi.clear();
    avanza(15s);
    EXPECT_EQ(gestore.aperta(), nullptr);
    ASSERT_FALSE(eventi.empty());
    EXPECT_EQ(eventi[0].first, "blocco");
    EXPECT_EQ(eventi[0].second["avviso"], "Bunch locked after 1 minutes of inactivity.");
}

// imposta stores a setting, then applies it: lingua changes the active language at once, and a
// fresh Impostazioni::carica from the same store reads it back. A value of the wrong type for
// bloccoMinuti throws and leaves it at 10; leaving out valore throws too.
TEST_F(Servizi, SettingsAreCheckedKeptAndApplied) {
    EXPECT_EQ(chiama("impostazioni")["lingua"], "en");
    EXPECT_EQ(linguaAttuale(), "en");

    const json dopo = chiama("imposta_impostazione", {{"chiave", "lingua"}, {"valore", "it"}});
    EXPECT_EQ(dopo["lingua"], "it");
    EXPECT_EQ(linguaAttuale(), "it");
    EXPECT_EQ(Impostazioni::carica(archivio, "en").lingua(), "it") << "kept in the store";

    EXPECT_THROW(chiama("imposta_impostazione", {{"chiave", "bloccoMinuti"}, {"valore", "mai"}}),
                 std::runtime_error);
    EXPECT_EQ(chiama("impostazioni")["bloccoMinuti"], 10);
    EXPECT_THROW(chiama("imposta_impostazione", {{"chiave", "lingua"}}), std::runtime_error);
}

// A wrong password surfaces as the engine's error text and leaves nothing open. Because conservata
// is false, the keeper is not involved. The right password answers with the snapshot, whose
// "aperta" names the Bunch.
TEST_F(Servizi, OpeningTakesThePasswordOnceAndAWrongOneLeavesItClosed) {
    const std::string id = creaAperto("Casa");
    chiama("blocca");
    EXPECT_THROW(
        {
            try {
                chiama("apri_bunch", {{"id", id}, {"password", "sbagliata-ma-lunga-abbastanza"}});
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Password sbagliata.");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_EQ(gestore.aperta(), nullptr);

    const json aperta =
        chiama("apri_bunch", {{"id", id}, {"password", "cavallo-batteria-graffetta-42"}})["aperta"];
    EXPECT_EQ(aperta["id"], id);
    EXPECT_EQ(aperta["etichetta"], "Casa");
    ASSERT_NE(gestore.aperta(), nullptr);
    EXPECT_EQ(chiama("stato")["cassaforti"][0]["impronta"], improntaBunch(id));
}

// The opening is asked three times. Without kdf, the consent callback stores the header's
// parameters in chiesti and declines, so the caught ErroreCassaforte becomes kdfDaConfermare. With
// ops one higher, consentito differs from the header's parameters and the same answer comes back.
// Only the exact ops and mem that were shown open the Bunch.
TEST_F(Servizi, AnUnusuallyCostlyDerivationRunsOnlyWithTheParametersTheUserSaw) {
    // More passes than ever asked of a header written here; little memory, so the test is quick.
    constexpr ParametriKdf kCostosa{kKdfMassimoRichieste.ops + 1, 8192};
    const std::string cartella = dati.percorso() + "/costosa";
    std::filesystem::create_directory(cartella);
    RiferimentoLuogo rif{"disco", cartella, cartella, {}, {}};
    const std::string id =
        test::aspetta(gestore.crea(fabbrica.apri(rif), rif, "Costosa",
                                   BufferSicuro::daTesto("cavallo-batteria-graffetta-42"),
                                   kCostosa))
            .id;
    chiama("blocca");
    const json password = "cavallo-batteria-graffetta-42";
    const json chiesta = {{"ops", kCostosa.ops}, {"mem", kCostosa.mem}};
    EXPECT_EQ(chiama("apri_bunch", {{"id", id}, {"password", password}}),
              (json{{"kdfDaConfermare", chiesta}}));
    EXPECT_EQ(gestore.aperta(), nullptr);
    // Consent to other parameters is no consent to these.
    EXPECT_EQ(chiama("apri_bunch", {{"id", id},
                                    {"password", password},
                                    {"kdf", {{"ops", kCostosa.ops + 1}, {"mem", kCostosa.mem}}}}),
              (json{{"kdfDaConfermare", chiesta}}));
    EXPECT_EQ(gestore.aperta(), nullptr);
    EXPECT_EQ(chiama("apri_bunch",
                     {{"id", id}, {"password", password}, {"kdf", chiesta}})["aperta"]["id"],
              id);
    ASSERT_NE(gestore.aperta(), nullptr);
}

// The map is built from the registry and the engine at the clock's current time. While the Bunch
// is open, its one replica is here and in use, and the map is complete. Once locked, the map is
// incomplete and the replica is not in use. An unknown id throws.
TEST_F(Servizi, TheReplicaMapIsCompleteOnlyWhileTheBunchIsOpen) {
    const std::string id = creaAperto("Casa");
    const json aperta = chiama("mappa_bunch", {{"id", id}});
    EXPECT_TRUE(aperta["completa"]);
    ASSERT_EQ(aperta["repliche"].size(), 1u);
    EXPECT_TRUE(aperta["repliche"][0]["qui"]);
    EXPECT_TRUE(aperta["repliche"][0]["inUso"]);
    EXPECT_EQ(aperta["dispositivi"][0]["id"], registro.dispositivo());
    chiama("blocca");
    const json chiusa = chiama("mappa_bunch", {{"id", id}});
    EXPECT_FALSE(chiusa["completa"]);
    EXPECT_FALSE(chiusa["repliche"][0]["inUso"]);
    EXPECT_THROW(chiama("mappa_bunch", {{"id", "nessuno"}}), std::runtime_error);
}

TEST_F(Servizi, AnItemIsCopiedNativelyAndOnlyASecretIsClearedLater) {
    struct Copiato {
        std::string valore;
        bool segreto;
        std::chrono::seconds dopo;
    };
    std::vector<Copiato> copiati;
    servizi.impostaAppunti([&](BufferSicuro v, bool segreto, std::chrono::seconds dopo) {
        copiati.push_back({std::string(v.testo()), segreto, dopo});
        return json{{"copiato", true}};
    });
    const auto copia = [&](const std::string& rec, const std::string& elemento) {
        return chiama("appunti_copia_elemento", {{"rec", rec}, {"elemento", elemento}});
    };
    EXPECT_THROW(copia("r", "e"), std::runtime_error) << "no Bunch open";

    creaAperto("Casa");
    const std::string ora = "2026-01-01T00:00:00.000Z";
    Testata t = nuovaTestata(ora);
    t.attributo("descrizione").v = "Banca";
    t.codice = "banca";
    t.attributo("descrizione").v = "Banca";
    Corpo corpo;
    corpo.elementi.push_back(nuovoElemento("utente", BufferSicuro::daTesto("mario"), ora));
    Elemento password = nuovoElemento("password", BufferSicuro::daTesto("s3gr3t0!"), ora);
    password.segreto = true;
    corpo.elementi.push_back(std::move(password));
    const std::string idUtente = corpo.elementi[0].id;
    const std::string idPassword = corpo.elementi[1].id;
    const std::string rec = test::aspetta(gestore.salva(std::nullopt, t, std::move(corpo)));
    // Set after saving; copiaValore reads the setting at each copy, so both copies see 15.
    chiama("imposta_impostazione", {{"chiave", "appuntiSecondi"}, {"valore", 15}});

    EXPECT_EQ(copia(rec, idPassword), (json{{"copiato", true}}));
    copia(rec, idUtente);
    ASSERT_EQ(copiati.size(), 2u);
    EXPECT_EQ(copiati[0].valore, "s3gr3t0!");
    EXPECT_TRUE(copiati[0].segreto);
    EXPECT_EQ(copiati[0].dopo, 15s);
    EXPECT_EQ(copiati[1].valore, "mario");
    EXPECT_FALSE(copiati[1].segreto);
    EXPECT_EQ(copiati[1].dopo, 0s);

    EXPECT_THROW(copia(rec, "nessuno"), std::runtime_error);
    EXPECT_THROW(copia("nessuno", idPassword), std::runtime_error);
}

}  // namespace
}  // namespace tovrin
