/*
 * Tests the place commands through the shared test fixture's command table. Each case hands out
 * folders or files the way a host dialog would, by registering them with `consegnati`, then calls
 * commands by name. It checks the JSON answer, the files on disk and the registry. Refusals are
 * compared as the exact text the command throws. Later steps in a test build on earlier ones:
 * locking and removing the only replica first makes adding it back behave like a first arrival.
 */
#include "app/comandi/comandi_luoghi.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/comandi/prova_servizi.h"
#include "replication/sync/ciclo_repliche.h"

namespace tovrin {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// The strong password every creation uses unless a test passes another.
constexpr const char* kPassword = "cavallo-batteria-graffetta-42";

// Adds to the shared fixture the two steps most tests repeat: handing out a folder, and creating a
// Bunch in it.
class Luoghi : public test::ConServizi {
  protected:
    // A folder the user picked in the folder dialog.
    std::string cartellaScelta(const std::string& nome) {
        // The folder is created on disk and then registered as a folder-dialog choice, so
        // crea_bunch accepts it. A folder made without this registration is refused, as the
        // refusal test shows.
        const std::string c = dati.percorso() + "/" + nome;
        fs::create_directories(c);
        consegnati.registra(Scelta::cartella, c);
        return c;
    }
    json crea(const std::string& etichetta, const std::string& cartella,
              const std::string& password = kPassword) {
        // The folder goes in as cartellaScelta, the argument the command checks against the paths
        // the folder dialog handed out.
        return chiama(
            "crea_bunch",
            {{"etichetta", etichetta}, {"password", password}, {"cartellaScelta", cartella}});
    }
};

// A weak password gets advice in the interface language. A strong one gets an empty array, not a
// missing field.
TEST_F(Luoghi, TheStrengthOfAPasswordInTheInterfaceLanguage) {
    const json debole = chiama("robustezza_password", {{"password", "password1"}});
    EXPECT_FALSE(debole["forte"]);
    // This weak password must stay at level 2 or below.
    EXPECT_LE(debole["livello"], 2);
    EXPECT_EQ(
        debole["consigli"],
        json({"Avoid common words or sequences such as “password”.", "Use at least 12 characters.",
              "Mix lowercase and uppercase letters, digits and symbols, or use a long "
              "phrase of random words."}))
        << debole.dump();
    const json forte = chiama("robustezza_password", {{"password", kPassword}});
    EXPECT_TRUE(forte["forte"]);
    EXPECT_EQ(forte["consigli"], json::array());
}

// The label becomes the file name. A repeated label takes the suffix -2, and a label with nothing
// usable in a file name falls back to bunch.tovrin. Each creation adds one registry entry, three
// in all.
TEST_F(Luoghi, ANewBunchTakesTheFirstFreeNameInThePickedFolderAndStaysOpen) {
    const std::string cartella = cartellaScelta("qui");
    const json primo = crea("Personale", cartella);
    EXPECT_TRUE(fs::exists(cartella + "/Personale.tovrin"));
    // The new Bunch is left open in the manager, and the answer's id is the open one.
    ASSERT_NE(gestore.aperta(), nullptr);
    EXPECT_EQ(gestore.aperta()->id(), primo["id"]);
    // impronta is the fingerprint improntaBunch derives from the id.
    EXPECT_EQ(primo["impronta"], improntaBunch(primo["id"].get<std::string>()));

    crea("Personale", cartella);
    EXPECT_TRUE(fs::exists(cartella + "/Personale-2.tovrin"));
    // None of these characters survives into the file name, so the fallback name is used.
    crea("¿¡★!?", cartella);
    EXPECT_TRUE(fs::exists(cartella + "/bunch.tovrin"));
    EXPECT_EQ(registro.cassaforti().size(), 3u);
}

// Each refusal comes before any write: an unpicked folder, a weak password, a blank label.
// Afterwards both folders are still empty and the registry holds no Bunch.
TEST_F(Luoghi, ACreationThatIsRefusedWritesNothing) {
    const std::string cartella = cartellaScelta("qui");
    const std::string nonScelta = dati.percorso() + "/altrove";
    fs::create_directories(nonScelta);
    EXPECT_EQ(errore([&] { crea("Casa", nonScelta); }),
              "Questa cartella non è stata scelta con la finestra di scelta.");
    EXPECT_EQ(errore([&] { crea("Casa", cartella, "corta"); }),
              "La password non è abbastanza forte: almeno 12 caratteri e robustezza ≥ 60 bit.");
    // A label of only spaces counts as missing.
    EXPECT_EQ(errore([&] { crea("   ", cartella); }), "The name is missing.");
    EXPECT_TRUE(fs::is_empty(cartella));
    EXPECT_TRUE(fs::is_empty(nonScelta));
    EXPECT_TRUE(registro.cassaforti().empty());
}

TEST_F(Luoghi, AnExistingReplicaIsAddedOnlyFromAPickedFileHoldingABunch) {
    const std::string cartella = cartellaScelta("qui");
    const json creato = crea("Casa", cartella);
    const std::string id = creato["id"];
    const std::string file = cartella + "/Casa.tovrin";
    chiama("blocca");
    servizi.ciclo().rimuovi(id, registro.voce(id)->copie.front().id);
    ASSERT_TRUE(registro.cassaforti().empty());

    EXPECT_EQ(errore([&] {
                  // The file sits in a picked folder but was never handed out by the file dialog,
                  // and that is not enough.
                  chiama("aggiungi_replica", {{"fileScelto", file}});
              }),
              "Questo file non è stato scelto con la finestra di scelta.");
    const std::string altro = cartella + "/note.txt";
    // The file was handed out but holds no Bunch, so it is refused for its content.
    std::ofstream(altro) << "non è un Bunch";
    consegnati.registra(Scelta::file, altro);
    EXPECT_EQ(errore([&] {
                  chiama("aggiungi_replica", {{"fileScelto", altro}});
              }),
              "This file does not contain a tovrin Bunch.");

    consegnati.registra(Scelta::file, file);
    const json aggiunta = chiama("aggiungi_replica", {{"fileScelto", file}});
    EXPECT_EQ(aggiunta["id"], id);
    // sorella is false because the registry had no entry for this Bunch, so the file arrives as a
    // new Bunch rather than a sister replica.
    EXPECT_EQ(aggiunta["sorella"], false) << "a Bunch new to this device";
    EXPECT_EQ(registro.voce(id)->copie.front().rif, file);

    // The file is replaced by another Bunch's: it stays the first one's replica only.
    const std::string altrove = cartellaScelta("altrove");
    // A second Bunch is created only so its file can be copied over the path Casa's replica uses.
    crea("Lavoro", altrove);
    fs::copy_file(altrove + "/Lavoro.tovrin", file, fs::copy_options::overwrite_existing);
    // The path is already registered as Casa's replica, so it is refused even though its content
    // is now another Bunch. The registry keeps exactly the two Bunches.
    EXPECT_EQ(errore([&] {
                  chiama("aggiungi_replica", {{"fileScelto", file}});
              }),
              "This file is already a replica of “Casa” on this device.");
    EXPECT_EQ(registro.cassaforti().size(), 2u);
}

// The save dialog must have handed out the exact path. A path that is a registered replica is
// refused even when it was handed out.
TEST_F(Luoghi, TheTransferFileGoesOnlyWhereTheSaveDialogSaidAndNeverOverAReplica) {
    const std::string cartella = cartellaScelta("qui");
    const std::string id = crea("Casa", cartella)["id"];
    const std::string replica = cartella + "/Casa.tovrin";
    // The size is taken before the attempts, to show the refused write left the replica as it was.
    const auto dimensione = fs::file_size(replica);
    const std::string altrove = dati.percorso() + "/uscita";
    fs::create_directories(altrove);
    const std::string trasferimento = altrove + "/Casa.tovrin";

    EXPECT_EQ(errore([&] {
                  chiama("file_trasferimento", {{"id", id}, {"fileSalvato", trasferimento}});
              }),
              "Questo file non è stato scelto con la finestra di scelta.");
    consegnati.registra(Scelta::salvataggio, replica);
    EXPECT_EQ(errore([&] {
                  chiama("file_trasferimento", {{"id", id}, {"fileSalvato", replica}});
              }),
              "This file is already a replica of “Casa” on this device.");
    EXPECT_EQ(fs::file_size(replica), dimensione) << "untouched";

    consegnati.registra(Scelta::salvataggio, trasferimento);
    const json scritto = chiama("file_trasferimento", {{"id", id}, {"fileSalvato", trasferimento}});
    EXPECT_EQ(scritto["nome"], "Casa.tovrin");
    const auto byte = fs::file_size(trasferimento);
    // kb rounds up: a 1500-byte file gives (1500 + 1023) / 1024 = 2.
    EXPECT_EQ(scritto["kb"], (byte + 1023) / 1024);
    // What arrives on the other device is the same Bunch.
    chiama("blocca");
    // Removing the Bunch from this device makes adding the transfer file behave like arriving
    // elsewhere; the id that comes back must be the same.
    servizi.ciclo().rimuovi(id, registro.voce(id)->copie.front().id);
    consegnati.registra(Scelta::file, trasferimento);
    EXPECT_EQ(chiama("aggiungi_replica", {{"fileScelto", trasferimento}})["id"], id);
}

// A sister replica goes into a second picked folder, is named after the label and is filled at
// once (completo). The Bunch then has two active replicas, and an unknown id is refused.
TEST_F(Luoghi, ASisterReplicaIsMadeAndFilledInAnotherPickedFolder) {
    const json creato = crea("Casa", cartellaScelta("disco"));
    const std::string id = creato["id"];
    const std::string chiavetta = cartellaScelta("chiavetta");
    const json esito = chiama("crea_sorella", {{"id", id}, {"cartellaScelta", chiavetta}});
    EXPECT_EQ(esito["completo"], true);
    EXPECT_EQ(esito["percorso"], chiavetta + "/Casa.tovrin");
    EXPECT_EQ(registro.copieAttive(id).size(), 2u);
    EXPECT_EQ(errore([&] {
                  chiama("crea_sorella", {{"id", "nessuno"}, {"cartellaScelta", chiavetta}});
              }),
              "This device does not know that Bunch.");
}

TEST_F(Luoghi, AFolderReplicaBecomesAFileAndIsDetachedOnlyOnceTheFileIsInLine) {
    const std::string id = creaAperto("Casa");  // a folder replica of the earlier format
    const std::string cartella = registro.voce(id)->copie.front().id;
    const std::string dove = cartellaScelta("nuova");
    // Converting writes the file into the picked folder. The folder replica is detached only after
    // that, which leaves the file as the single active replica.
    const json esito =
        chiama("converti_in_file", {{"id", id}, {"copia", cartella}, {"cartellaScelta", dove}});
    EXPECT_EQ(esito["dissociata"], true);
    EXPECT_TRUE(fs::exists(dove + "/Casa.tovrin"));
    EXPECT_TRUE(registro.copia(id, cartella)->dissociata);
    const auto attive = registro.copieAttive(id);
    ASSERT_EQ(attive.size(), 1u);
    EXPECT_TRUE(attive.front().inUnFile());
    // The menu no longer offers conversion, because the replica already lives in a file.
    EXPECT_EQ(chiama("azioni_replica", {{"id", id}, {"copia", attive.front().id}})["converti"],
              false);
}

}  // namespace
}  // namespace tovrin
