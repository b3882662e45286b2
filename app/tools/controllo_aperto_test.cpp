/*
 * Drives controllaBunchAperto on a real Bunch created in a temporary folder. A local
 * ServerViolazioni records each request and answers as each test sets. apri creates the Bunch,
 * salva stores one login with a single secret item, and riempi puts in three logins in use sharing
 * one value plus a deleted and an obsolete one. opzioni builds the options with or without leave,
 * pointing the breach service at the local server and recording every step into passi for the
 * assertions.
 */
#include "app/tools/controllo_aperto.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThreadPool>
#include <filesystem>

#include "app/tools/server_prova.h"
#include "core/bunch/errori.h"
#include "core/logins/tempo.h"
#include "replication/places/fabbrica.h"
#include "replication/sync/gestore.h"
#include "replication/sync/prova_gestore.h"
#include "testing/aspetta.h"

namespace tovrin {
namespace {

using test::aspetta;
using test::ServerViolazioni;
using ::testing::ElementsAre;

class ControlloAperto : public test::ConRegistro {
  protected:
    // Runs before the members below are destroyed, while gestore still exists.
    ~ControlloAperto() override { finisciLavori(gestore); }

    void apri() {
        const std::string cartella = dati.percorso() + "/casa";
        std::filesystem::create_directory(cartella);
        RiferimentoLuogo rif{"disco", cartella, cartella, {}, {}};
        aspetta(gestore.crea(fabbrica.apri(rif), rif, "casa",
                             BufferSicuro::daTesto("cavallo-batteria-graffetta-42"), kKdfMinimo));
    }

    std::string salva(const std::string& descrizione, const std::string& password,
                      bool obsoleto = false) {
        // Uses orario, the same clock handed to fabbrica and gestore, so insert times match the
        // engine's now.
        const std::string ora = isoDaMs(orario.adessoMs());
        Testata t = nuovaTestata(ora);
        t.codice = descrizione;
        t.attributo("descrizione").v = descrizione;
        // Marks the header obsolete, which controllaBunchAperto and controlloLogin both skip.
        if (obsoleto) t.obsoleto = Obsolescenza{std::nullopt, ora};
        Corpo c;
        Elemento e = nuovoElemento("password", BufferSicuro::daTesto(password), ora);
        // Secret and labelled "password", so passwordDelLogin counts it as the login's password.
        e.segreto = true;
        c.elementi.push_back(std::move(e));
        // Returns the rec of the saved login, which riempi hands to elimina.
        return aspetta(gestore.salva(std::nullopt, std::move(t), std::move(c)));
    }

    // Three logins in use share "password"; one deleted and one obsolete hold "123456".
    void riempi() {
        apri();
        salva("banca", "password");
        salva("posta", "password");
        salva("forno", "password");
        // Saved then deleted, so the listing flags it eliminato and the check leaves it out.
        aspetta(gestore.elimina(salva("vecchio", "123456")));
        salva("dismesso", "123456", true);
    }

    OpzioniControllo opzioni(const ServerViolazioni& server, bool permesso) {
        OpzioniControllo o;
        // Leave is given only when permesso is true; otherwise violazioni stays empty and no
        // request is made.
        if (permesso) o.violazioni = PermessoViolazioni::chiestoDallUtente();
        o.rete.indirizzo = server.indirizzo();
        o.passo = [this](const std::string& p) { passi.push_back(p); };
        return o;
    }

    test::CartellaTemporanea dati;
    Fabbrica fabbrica{orario};
    Gestore gestore{registro, fabbrica, orario};
    std::vector<std::string> passi;
};

TEST_F(ControlloAperto, NoBunchOpen) {
    // With nothing open the call throws before reading anything.
    EXPECT_THROW(aspetta(controllaBunchAperto(gestore)), ErroreCassaforte);
}

TEST_F(ControlloAperto, WithoutLeaveNothingLeaves) {
    riempi();
    ServerViolazioni server;
    const Rapporto r = aspetta(controllaBunchAperto(gestore, opzioni(server, false)));
    // Without leave the server sees no request at all.
    EXPECT_TRUE(server.richieste.empty());
    EXPECT_EQ(r.violazioni, Rapporto::Violazioni::spento);
    // Deleted and obsolete logins are left out.
    EXPECT_EQ(r.esaminati, 3u);
    ASSERT_EQ(r.ripetute.size(), 1u);
    // The one group holds all three logins in use, which share "password".
    EXPECT_EQ(r.ripetute[0].size(), 3u);
    EXPECT_THAT(passi, ElementsAre("Leggo i login."));
}

TEST_F(ControlloAperto, WithLeaveOneRequestForTheLoginsInUse) {
    riempi();
    ServerViolazioni server;
    // Only this path gets a line with a count of 42; any other path gets an empty body.
    server.risponde = [](const std::string& percorso) {
        ServerViolazioni::Risposta r;
        if (percorso == "/range/5BAA6") r.corpo = "1E4C9B93F3F0682250B6CF8331B7EE68FD8:42\r\n";
        return r;
    };
    const Rapporto r = aspetta(controllaBunchAperto(gestore, opzioni(server, true)));
    // Three entries sharing one value lead to a single request, so the progress step reads "1 di
    // 1".
    ASSERT_EQ(server.richieste.size(), 1u);
    EXPECT_EQ(server.richieste[0].percorso, "/range/5BAA6");
    EXPECT_EQ(r.violazioni, Rapporto::Violazioni::fatto);
    ASSERT_EQ(r.violate.size(), 3u);
    // All three entries share the value, so each is breached, seen 42 times.
    EXPECT_EQ(r.violate[0].volte, 42u);
    EXPECT_THAT(passi, ElementsAre("Leggo i login.",
                                   "Chiedo a Have I Been Pwned (solo l'inizio delle impronte)…",
                                   "Have I Been Pwned: 1 di 1"));
}

TEST_F(ControlloAperto, ABreachFailureKeepsTheRest) {
    riempi();
    ServerViolazioni server;
    // Every request gets status 503.
    server.risponde = [](const std::string&) { return ServerViolazioni::Risposta{503, "", false}; };
    const Rapporto r = aspetta(controllaBunchAperto(gestore, opzioni(server, true)));
    EXPECT_EQ(r.violazioni, Rapporto::Violazioni::nonRiuscito);
    // The error text from the breach service is stored as it is.
    EXPECT_EQ(r.erroreViolazioni, "Have I Been Pwned ha risposto 503");
    // The local sections survive the failure: one repeated group and three weak entries.
    EXPECT_EQ(r.ripetute.size(), 1u);
    EXPECT_EQ(r.deboli.size(), 3u);
}

TEST_F(ControlloAperto, ACancelEndsTheWholeCheck) {
    riempi();
    ServerViolazioni server;
    server.risponde = [](const std::string&) { return ServerViolazioni::Risposta{200, "", true}; };
    OpzioniControllo o = opzioni(server, true);
    o.rete.annulla = std::make_shared<AnnullaViolazioni>();
    // Cancels from inside the first request, so the wait ends with annullato.
    server.allaRichiesta = [a = o.rete.annulla](const ServerViolazioni::Richiesta&) {
        a->annulla();
    };
    try {
        aspetta(controllaBunchAperto(gestore, std::move(o)));
        // Reached only if the check returned instead of throwing.
        ADD_FAILURE() << "no error";
    } catch (const ErroreViolazioni& e) {
        EXPECT_EQ(e.causa(), ErroreViolazioni::Causa::annullato);
    }
}

}  // namespace
}  // namespace tovrin
