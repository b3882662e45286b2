/*
 * Tests the import, export and deposit commands on a fixture whose Bunch "Casa" is created open
 * and holds one login with code 007 and a single secret item. Files are placed under the test data
 * directory and registered as picked or saved, as the host's dialogs would do. Results are checked
 * through counts, file permissions and the refusal texts.
 */
#include "app/comandi/comandi_importazione.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/comandi/prova_servizi.h"

namespace tovrin {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kPassword = "cavallo-batteria-graffetta-42";

class Importazione : public test::ConServizi {
  protected:
    // Initialised before SetUp runs, so the login below is saved into this open Bunch.
    std::string id = creaAperto("Casa");

    void SetUp() override {
        Testata t = nuovaTestata("2025-01-01T00:00:00.000Z");
        t.attributo("descrizione").v = "Banca";
        t.codice = "007";
        Corpo c;
        Elemento e = nuovoElemento("password", BufferSicuro::daTesto("s3gr&ta\n"), t.creato);
        e.segreto = true;
        c.elementi.push_back(std::move(e));
        // Gives exports one login to carry and gives imports an existing code to follow.
        test::aspetta(gestore.aperta()->salva(std::nullopt, t, std::move(c)));
    }
    std::string salvataggio(const std::string& nome) {
        const std::string p = dati.percorso() + "/" + nome;
        consegnati.registra(Scelta::salvataggio, p);
        return p;
    }
    std::string scelto(const std::string& nome, const std::string& contenuto) {
        const std::string p = dati.percorso() + "/" + nome;
        std::ofstream(p, std::ios::binary) << contenuto;
        consegnati.registra(Scelta::file, p);
        return p;
    }
};

TEST_F(Importazione, AnExportAsksThePasswordAgainAndComesBackUnchanged) {
    const std::string zip = salvataggio("casa.zip");
    const json argomenti = {{"fileSalvato", zip},
                            {"formato", "json"},
                            {"imballo", "zip"},
                            {"password", "sbagliata"},
                            {"passwordZip", "una-password-lunga"}};
    // A wrong Bunch password stops the export before any file exists.
    EXPECT_EQ(errore([&] { chiama("esporta", argomenti); }), "Wrong password.");
    EXPECT_FALSE(fs::exists(zip));
    json corta = argomenti;
    corta["password"] = kPassword;
    // Nine characters, one short of the minimum the message states.
    corta["passwordZip"] = "9-caratt.";
    EXPECT_EQ(errore([&] { chiama("esporta", corta); }),
              "The ZIP password must have at least 10 characters.");
    json giusta = argomenti;
    giusta["password"] = kPassword;
    const json fatto = chiama("esporta", giusta);
    EXPECT_EQ(fatto["login"], 1);
    EXPECT_EQ(fatto["protetto"], true);
    // Among the permission bits, only owner read and owner write remain.
    EXPECT_EQ(fs::status(zip).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // Reading it back wants the ZIP's password, then finds the same login: nothing to change.
    consegnati.registra(Scelta::file, zip);
    // Without the ZIP password, the read comes back asking for it.
    EXPECT_EQ(chiama("importa_leggi", {{"fileScelto", zip}, {"passwordZip", ""}})["servePassword"],
              true);
    const json letto =
        chiama("importa_leggi", {{"fileScelto", zip}, {"passwordZip", "una-password-lunga"}});
    EXPECT_EQ(letto["login"], 1);
    EXPECT_EQ(letto["elementi"], 1);
    // The secret's text must not appear anywhere in the preview.
    EXPECT_EQ(letto.dump().find("s3gr"), std::string::npos) << "counts only, never a value";
    const json esito = chiama("importa_esegui");
    // The file holds the login already present, so nothing is created or updated.
    EXPECT_TRUE(esito["creati"].empty());
    EXPECT_TRUE(esito["aggiornati"].empty());
    // The first execute consumed the pending read.
    EXPECT_EQ(errore([&] { chiama("importa_esegui"); }),
              "Nothing to import: choose the file again.");
}

TEST_F(Importazione, ASheetAddsLoginsAndFilesAreOnlyThosePicked) {
    const std::string csv = dati.percorso() + "/nuovi.csv";
    std::ofstream(csv) << "descrizione;password\nPosta;p0sta\n;senza descrizione\n";
    // Until the file is registered as picked, the read is refused.
    EXPECT_EQ(errore([&] {
                  chiama("importa_leggi", {{"fileScelto", csv}, {"passwordZip", ""}});
              }),
              "Questo file non è stato scelto con la finestra di scelta.");
    consegnati.registra(Scelta::file, csv);
    const json letto = chiama("importa_leggi", {{"fileScelto", csv}, {"passwordZip", ""}});
    EXPECT_EQ(letto["login"], 1);
    // Over the two data rows, the test expects one login, one without a code and one unreadable
    // row.
    EXPECT_EQ(letto["senzaCodice"], 1);
    EXPECT_EQ(letto["illeggibili"], 1);
    const json esito = chiama("importa_esegui");
    // The existing code 007 makes the new login's code 8.
    EXPECT_EQ(esito["creati"], json({"8"}));  // after 007
    EXPECT_EQ(gestore.aperta()->elenco().size(), 2u);

    const std::string foglio = salvataggio("foglio.xlsx");
    EXPECT_EQ(chiama("foglio_importazione", {{"fileSalvato", foglio}})["nome"], "foglio.xlsx");
    // Only checks that a sheet of some size was written.
    EXPECT_GT(fs::file_size(foglio), 1000u);
}

TEST_F(Importazione, ALockDropsAFileReadForImport) {
    const std::string csv = scelto("nuovi.csv", "descrizione;password\nPosta;p0sta\n");
    EXPECT_EQ(chiama("importa_leggi", {{"fileScelto", csv}, {"passwordZip", ""}})["login"], 1);
    // The lock wipes the pending read, and reopening does not bring it back.
    chiama("blocca");
    chiama("apri_bunch", {{"id", id}, {"password", kPassword}});
    EXPECT_EQ(errore([&] { chiama("importa_esegui"); }),
              "Nothing to import: choose the file again.");
}

TEST_F(Importazione, ADepositNeedsNoPasswordAndLandsInTheReplica) {
    // The deposit runs with the Bunch locked, since it needs no password.
    chiama("blocca");
    const std::string file =
        scelto("da-anna.json", R"([{"id":"posta","descrizione":"Posta","elementi":[]}])");
    const json letto =
        chiama("deposita_leggi", {{"id", id}, {"fileScelto", file}, {"passwordZip", ""}});
    EXPECT_EQ(letto["login"], 1);
    // A parked deposit is not an import, and the refusal also discards it, so the file is read
    // again before depositing.
    EXPECT_EQ(errore([&] { chiama("importa_esegui"); }),
              "Nothing to import: choose the file again.");
    chiama("deposita_leggi", {{"id", id}, {"fileScelto", file}, {"passwordZip", ""}});
    const json fatto = chiama("deposita_esegui");
    EXPECT_EQ(fatto["login"], 1);
    EXPECT_FALSE(fatto["replica"].get<std::string>().empty());
    const std::string nome = fatto["nome"];
    bool trovato = false;
    // The deposit's file name is searched for anywhere under the data directory.
    for (const auto& e : fs::recursive_directory_iterator(dati.percorso()))
        trovato = trovato || e.path().filename() == nome;
    EXPECT_TRUE(trovato);
}

}  // namespace
}  // namespace tovrin
