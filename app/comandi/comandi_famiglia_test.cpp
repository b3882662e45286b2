/*
 * Exercises the family commands through the command registry of a test services fixture. Each test
 * builds a Bunch "Casa" in folder a/ with a sister replica in b/, then calls famiglia_bunch and
 * reads its findings, replicas and duplicate groups. Replicas seen by another device are planted
 * by writing entries straight into the Bunch's sisters map through the sync manager. The tests
 * then check how non_qui, morta_altrove, procedura_vista and identita_nuova change that report,
 * and the Italian texts they refuse with.
 */
#include "app/comandi/comandi_famiglia.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/comandi/prova_servizi.h"
#include "core/bunch/cassaforte.h"
#include "core/bunch/identificativi.h"
#include "replication/sync/gestore.h"

namespace tovrin {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

class Famiglia : public test::ConServizi {
  protected:
    // The expected error texts below are in Italian, so the language is set before any command
    // runs.
    Famiglia() { impostaLingua("it"); }

    // Creates the folder under the test data directory and registers it as picked with the folder
    // dialog, since creation commands take only folders handed out that way.
    std::string cartellaScelta(const std::string& nome) {
        const std::string c = dati.percorso() + "/" + nome;
        fs::create_directories(c);
        consegnati.registra(Scelta::cartella, c);
        return c;
    }

    // "Casa" in a/ with a sister in b/, open.
    void creaConSorella() {
        id = chiama("crea_bunch", {{"etichetta", "Casa"},
                                   {"password", "cavallo-batteria-graffetta-42"},
                                   {"cartellaScelta", cartellaScelta("a")}})["id"];
        chiama("crea_sorella", {{"id", id}, {"cartellaScelta", cartellaScelta("b")}});
    }

    // A replica another device reaches, as its sight in the Bunch's own list says.
    void vistaAltrove(const std::string& identita, const std::string& percorso) {
        // Two entries keyed by the identity, a "c:" one and a "v:" one for a device. The
        // description and reference carry the path, and nomeDispositivo is the name the report
        // later shows under vista.
        nlohmann::ordered_json voci = {{"c:" + identita, {{"t", "2025-11-01T00:00:00.000Z"}}},
                                       {"v:" + identita + "@telefono1",
                                        {{"t", "2025-11-01T00:00:00.000Z"},
                                         {"tipo", "disco"},
                                         {"descrizione", percorso},
                                         {"rif", percorso},
                                         {"formato", "file"},
                                         {"nomeDispositivo", "Portatile"}}}};
        // Written into the Bunch's own sisters map, so the open Bunch learns of the replica as it
        // would from any device.
        test::aspetta(gestore.scriviMappa(std::string(mappe::kSorelle), std::move(voci)));
    }

    json famiglia() { return chiama("famiglia_bunch", {{"id", id}}); }

    static std::vector<std::string> generi(const json& f) {
        std::vector<std::string> g;
        for (const json& r : f["rilievi"])
            g.push_back(r["genere"]);
        return g;
    }

    // Returns null when no replica in the report has that identity, so callers check is_null
    // before indexing further.
    json sorella(const json& f, const std::string& identita) {
        for (const json& s : f["sorelle"])
            if (s["id"] == identita) return s;
        return nullptr;
    }

    std::string id;
};

TEST_F(Famiglia, AReplicaKnownElsewhereIsToConnectUntilSaidUnreachableOrDead) {
    creaConSorella();
    vistaAltrove("XYZ", "/media/altro/Casa.tovrin");
    json f = famiglia();
    EXPECT_TRUE(f["aperta"]);
    EXPECT_FALSE(f["proceduraVista"]);
    // Every replica this device lists must be connected and have a copy; only the planted one is
    // skipped.
    for (const json& s : f["sorelle"]) {
        if (s["id"] == "XYZ") continue;
        EXPECT_EQ(s["situazione"], "collegata") << s.dump();
        EXPECT_TRUE(s["copia"].is_string());
    }
    json x = sorella(f, "XYZ");
    ASSERT_FALSE(x.is_null());
    EXPECT_EQ(x["situazione"], "non-collegata");
    EXPECT_EQ(x["vista"]["nome"], "Portatile");
    EXPECT_TRUE(x["copia"].is_null());
    // Two devices: this one and the one whose sight of XYZ was planted.
    EXPECT_EQ(f["riassunto"]["dispositivi"], 2);
    EXPECT_NE(std::ranges::count(generi(f), "da-collegare"), 0);
    EXPECT_TRUE(proponiProcedura(servizi, id));

    // Marking it unreachable from here drops the to-connect finding. It is set back to false so
    // the dead case starts from the same state.
    chiama("non_qui", {{"id", id}, {"identita", "XYZ"}, {"valore", true}});
    f = famiglia();
    EXPECT_EQ(sorella(f, "XYZ")["situazione"], "non-qui");
    EXPECT_EQ(std::ranges::count(generi(f), "da-collegare"), 0);
    chiama("non_qui", {{"id", id}, {"identita", "XYZ"}, {"valore", false}});

    chiama("morta_altrove", {{"id", id}, {"identita", "XYZ"}, {"valore", true}});
    f = famiglia();
    EXPECT_TRUE(sorella(f, "XYZ")["morta"].is_string());
    EXPECT_EQ(std::ranges::count(generi(f), "da-collegare"), 0) << "a dead one is not awaited";
    chiama("morta_altrove", {{"id", id}, {"identita", "XYZ"}, {"valore", false}});
    EXPECT_TRUE(sorella(famiglia(), "XYZ")["morta"].is_null());

    // Once seen, the procedure no longer opens by itself.
    chiama("procedura_vista", {{"id", id}});
    EXPECT_TRUE(famiglia()["proceduraVista"]);
    EXPECT_FALSE(proponiProcedura(servizi, id));
}

TEST_F(Famiglia, DeclaringAReplicaElsewhereDeadIsRefusedWhenItCannotBe) {
    creaConSorella();
    vistaAltrove("XYZ", "/media/altro/Casa.tovrin");
    // Returns the refusal text, or an empty string when the call succeeds.
    const auto errore = [&](const json& argomenti) -> std::string {
        const Esito e = test::aspetta(comandi.chiama("morta_altrove", argomenti));
        return e.riuscito() ? "" : std::get<std::string>(e.valore);
    };
    // Global identity of the replica open now, used to show that the one in use cannot be declared
    // dead.
    const std::string inUso = *gestore.copiaAttuale()->idGlobale;
    // Refusals checked one by one: an unknown identity, undeclaring one not declared dead, the
    // replica in use, then the closed Bunch.
    EXPECT_EQ(errore({{"id", id}, {"identita", "NESSUNA"}, {"valore", true}}),
              "Replica non trovata.");
    EXPECT_EQ(errore({{"id", id}, {"identita", "XYZ"}, {"valore", false}}),
              "La replica non è dichiarata morta.");
    // One this device lists goes through its own menu's checks.
    EXPECT_EQ(errore({{"id", id}, {"identita", inUso}, {"valore", true}}),
              "È la replica in uso: non può essere morta.");
    // Locking closes the Bunch, so the decision is refused because it would be written inside it.
    chiama("blocca");
    EXPECT_EQ(errore({{"id", id}, {"identita", "XYZ"}, {"valore", true}}),
              "Apri il Bunch: la decisione si scrive dentro, così vale su tutti i dispositivi.");
    // Closed, the family is what the registry alone tells.
    const json f = famiglia();
    EXPECT_FALSE(f["aperta"]);
    EXPECT_TRUE(f["sorelle"].empty());
    EXPECT_TRUE(f["rilievi"].empty());
}

TEST_F(Famiglia, AReplicaCopiedByHandGetsAnIdentityOfItsOwn) {
    creaConSorella();
    const std::string copiata = cartellaScelta("c") + "/Casa.tovrin";
    // A byte-for-byte copy of the sister file, so two replicas share one identity.
    fs::copy_file(dati.percorso() + "/b/Casa.tovrin", copiata);
    consegnati.registra(Scelta::file, copiata);
    chiama("aggiungi_replica", {{"fileScelto", copiata}});
    // Synced after the add so the report holds both records.
    chiama("sincronizza_bunch", {{"id", id}});

    json f = famiglia();
    ASSERT_EQ(f["duplicati"].size(), 1u) << f.dump();
    const json gruppo = f["duplicati"][0];
    EXPECT_EQ(gruppo["genere"], "copiata");
    ASSERT_EQ(gruppo["repliche"].size(), 2u);
    const std::string nuova = gruppo["nuova"];
    // The test expects the one to renew to be the last replica in the group.
    EXPECT_EQ(nuova, gruppo["repliche"][1]["id"]) << "the last of the group";
    const auto prima = registro.copia(id, nuova)->idGlobale;

    // After a new identity the pair no longer matches, so the duplicate list empties and a second
    // renewal is refused.
    chiama("identita_nuova", {{"id", id}, {"copia", nuova}});
    EXPECT_NE(registro.copia(id, nuova)->idGlobale, prima);
    EXPECT_TRUE(famiglia()["duplicati"].empty());
    // The pair is gone: nothing to renew any more.
    const Esito e = test::aspetta(comandi.chiama("identita_nuova", {{"id", id}, {"copia", nuova}}));
    ASSERT_FALSE(e.riuscito());
    EXPECT_EQ(std::get<std::string>(e.valore),
              "Questa replica non ha la stessa identità di un'altra.");
    // And the renewed replica still aligns.
    EXPECT_EQ(chiama("sincronizza_bunch", {{"id", id}})["completo"], true);
}

}  // namespace
}  // namespace tovrin
