/*
 * Builds the page's full command table exactly as the window does, but over a test device
 * registry, sync engine and services kept in a temporary folder. Two things are checked. No file
 * or folder command is reachable through the channel, whatever its arguments. docs/comandi.md
 * lists exactly the table's rows, with their arguments and answer kinds.
 */
#include "host/comandi_pagina.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "core/crypto/casuali.h"
#include "host/canale.h"
#include "host/test_qt.h"
#include "replication/places/fabbrica.h"
#include "replication/registry/archivio_registro.h"
#include "replication/registry/registro.h"
#include "replication/sync/gestore.h"

namespace tovrin {
namespace {

using nlohmann::json;

// The page could read, overwrite or create any of the user's files with these; through the
// window they must not exist at all, whatever the arguments.
// The page's whole table as the window builds it, over a registry of its own.
class ComandiPagina : public testing::Test {
  protected:
    // The table is registered once per test, so each test starts from a fresh registry holding
    // every row of comandiPagina.
    ComandiPagina() {
        test::applicazione();
        registro.aggiungi(
            comandiPagina(guardia, dialoghi, browser, appunti, servizi, browserEstensione));
    }
    // Runs before any member is destroyed, so the sync engine stops retrying while the registry,
    // archive and clock it uses still exist.
    ~ComandiPagina() override { gestore.fermaRiprova(); }

    // The guard's callback takes an int and does nothing, so a quit requested in a test ends
    // nothing.
    GuardiaUscita guardia{[](int) {}};
    PercorsiConsegnati consegnati;
    // The dialogs answer from a file instead of showing a window, and record chosen paths in the
    // same consegnati object the services receive.
    Dialoghi dialoghi{std::make_unique<RisposteDaFile>(""), consegnati};
    const BrowserDiSistema browser{BrowserDiSistema::Azioni{}};
    LavagnaQt lavagna;
    OrarioManuale orario;
    Appunti appunti{lavagna, orario};
    QTemporaryDir dati;
    // Declared after dati, so the temporary folder exists before the archive is opened in it.
    ArchivioRegistro archivio{dati.path().toStdString()};
    Registro dispositivo{archivio, orario, casuali, "prova"};
    Fabbrica fabbrica{orario};
    Gestore gestore{dispositivo, fabbrica, orario};
    ServiziApplicazione servizi{dispositivo, gestore, fabbrica, consegnati, orario, "it"};
    RisposteBrowser browserEstensione{servizi, archivio};
    // Declared last, so it is destroyed first, before the services and dialogs its rows point
    // into.
    RegistroComandi registro;
};

// Checks that no disk command is in the table, and that calling one through the channel has no
// effect.
TEST_F(ComandiPagina, NoFileOrPlaceCommandReachesThePage) {
    Canale canale(registro);
    std::vector<json> risposte;
    // Collects every answer the channel emits, parsed back to JSON, so each call can be matched to
    // exactly one answer.
    QObject::connect(&canale, &Canale::risposta, [&](double, const QString& testo) {
        risposte.push_back(json::parse(testo.toStdString()));
    });

    QTemporaryDir dir;
    const std::string cartella = dir.path().toStdString();
    const std::string privato = cartella + "/privato";
    // A file with known contents; if any case read or overwrote it, the last check would see
    // different text.
    std::ofstream(privato) << "segreto";
    const std::string nuovo = cartella + "/nuovo.tovrin";
    // Each case is a command name followed by arguments shaped as a real disk command would take
    // them, pointing at the temporary folder.
    const json casi[] = {
        {"file_leggi", {{"percorso", privato}}},
        {"file_accoda",
         {{"percorso", nuovo}, {"posizione", 0}, {"dati", "QQ"}, {"lunghezzaVista", 0}}},
        {"file_sostituisci", {{"percorso", privato}, {"dati", "QQ"}}},
        {"file_distruggi", {{"percorso", nuovo}}},
        {"file_tovrin_in", {{"cartella", cartella}}},
        {"luogo_leggi", {{"cartella", cartella}, {"percorso", "privato"}}},
        {"luogo_elenca", {{"cartella", cartella}, {"sotto", "x"}}},
        {"luogo_scrivi_se_non_esiste",
         {{"cartella", cartella}, {"percorso", "autostart/x.desktop"}, {"dati", "QQ"}}},
        {"luogo_sottocartelle_tovrin", {{"cartella", cartella}}},
        {"cerca_bunch", {{"cartella", cartella}}},
        {"in_cartella_google_drive", {{"percorso", privato}}},
        {"cartelle_drive", json::object()},
        {"cartella_telefono", json::object()},
    };
    for (const json& caso : casi) {
        const std::string nome = caso[0];
        SCOPED_TRACE(nome);
        // The name must be absent from the table itself, not merely refused when called.
        EXPECT_EQ(registro.trova(nome), nullptr);
        risposte.clear();
        canale.chiama(1, QString::fromStdString(nome), QString::fromStdString(caso[1].dump()));
        // Exactly one answer per call: the generic unknown-command error, with no trace of the
        // arguments having been read.
        ASSERT_EQ(risposte.size(), 1u);
        EXPECT_EQ(risposte[0], (json{{"ok", false}, {"errore", "comando sconosciuto: " + nome}}));
    }
    // Nothing was created, neither the appended file nor the autostart folder that
    // luogo_scrivi_se_non_esiste names.
    EXPECT_FALSE(std::filesystem::exists(nuovo));
    EXPECT_FALSE(std::filesystem::exists(cartella + "/autostart"));
    std::ifstream letto(privato);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(letto), {}), "segreto");

    // No row takes a path under any name, and the table is the page's real one.
    for (const std::string_view nome : registro.nomi()) {
        // Checks the argument names percorso and cartella only; a path under any other argument
        // name would pass this loop.
        const Comando* c = registro.trova(nome);
        for (const Argomento& a : c->argomenti)
            EXPECT_TRUE(a.nome != "percorso" && a.nome != "cartella") << nome << " " << a.nome;
    }
    // A few names from the host groups prove that the table checked above is the full one and not
    // an empty or partial registry.
    const auto nomi = registro.nomi();
    for (const std::string_view atteso :
         {"imposta_puo_uscire", "esci", "autofill_stato", "scegli_file", "scegli_cartella",
          "salva_file", "apri_indirizzo", "appunti_copia"})
        EXPECT_NE(std::find(nomi.begin(), nomi.end(), atteso), nomi.end()) << atteso;
}

// The words used in the docs' arguments column; "?" is returned only if t holds a value the switch
// does not list.
const char* nomeTipo(TipoArgomento t) {
    switch (t) {
        case TipoArgomento::testo:
            return "text";
        case TipoArgomento::testoONull:
            return "text or null";
        case TipoArgomento::booleano:
            return "boolean";
        case TipoArgomento::intero:
            return "integer";
        case TipoArgomento::interoONull:
            return "integer or null";
        case TipoArgomento::base64Url:
            return "bytes";
        case TipoArgomento::array:
            return "array";
        case TipoArgomento::arrayDiTesti:
            return "array of texts";
        case TipoArgomento::json:
            return "JSON";
        case TipoArgomento::segreto:
            return "secret text";
    }
    return "?";
}

// Renders a row's arguments for the docs. For example, titolo as testo and an optional filtro as
// testoONull give "`titolo`: text, `filtro?`: text or null". A command with no arguments gives
// "—".
std::string argomentiInTesto(const Comando& c) {
    std::string r;
    for (const Argomento& a : c.argomenti) {
        if (!r.empty()) r += ", ";
        r += "`" + std::string(a.nome) + (a.opzionale ? "?" : "") + "`: " + nomeTipo(a.tipo);
    }
    return r.empty() ? "—" : r;
}

// docs/comandi.md lists every command of the table with its arguments and its kind of answer,
// which this test writes, and what it does, which people write. A command added, removed or
// changed without the list fails here; TOVRIN_RISCRIVI_COMANDI=1 writes the list anew,
// keeping what people wrote and leaving "?" for new commands.
TEST_F(ComandiPagina, TheListOfCommandsMatchesTheTable) {
    // TOVRIN_SORGENTI is the source root, supplied at build time, so the test reads and writes the
    // file kept with the sources.
    const std::filesystem::path percorso =
        std::filesystem::path(TOVRIN_SORGENTI) / "docs" / "comandi.md";
    // Maps each command name to its last column, the description people wrote, so a rebuilt table
    // keeps them.
    std::map<std::string, std::string> spiegazioni;
    std::string prima, testo;
    {
        std::ifstream in(percorso);
        std::string riga;
        bool inTabella = false;
        while (std::getline(in, riga)) {
            testo += riga + "\n";
            // A table row starts with "| `". The name runs from index 3 to the next backtick. The
            // description starts after the last " | ", and its length drops 5 characters: the 3 of
            // that separator and the final " |". For "| `esci` | — | JSON | Quits. |", this yields
            // "esci" and "Quits.".
            if (riga.rfind("| `", 0) == 0) {
                inTabella = true;
                const auto fineNome = riga.find('`', 3);
                const auto ultima = riga.rfind(" | ");
                spiegazioni[riga.substr(3, fineNome - 3)] =
                    riga.substr(ultima + 3, riga.size() - ultima - 5);
            } else if (!inTabella && riga.rfind("| command", 0) != 0 && riga.rfind("|---", 0) != 0)
                prima += riga + "\n";
        }
    }
    std::string atteso = prima;
    // The header and separator are written fixed, so edits to them are undone by a rewrite.
    atteso += "| command | arguments | answer | what it does |\n|---|---|---|---|\n";
    // Rows follow the registry's nomi() order. The answer column is "bytes" for a byte result and
    // "JSON" for every other kind. An undescribed command gets "?".
    for (const std::string_view nome : registro.nomi()) {
        const Comando* c = registro.trova(nome);
        const auto s = spiegazioni.find(std::string(nome));
        atteso += "| `" + std::string(nome) + "` | " + argomentiInTesto(*c) + " | " +
                  (c->risultato == TipoRisultato::byte ? "bytes" : "JSON") + " | " +
                  (s == spiegazioni.end() ? "?" : s->second) + " |\n";
    }
    // Any value of the variable, even empty, triggers the rewrite. testo then equals atteso, so
    // only the "?" check below can still fail.
    if (std::getenv("TOVRIN_RISCRIVI_COMANDI") != nullptr) {
        std::ofstream(percorso) << atteso;
        testo = atteso;
    }
    EXPECT_EQ(testo, atteso) << "docs/comandi.md is behind the table; run this test with "
                                "TOVRIN_RISCRIVI_COMANDI=1 and describe the new commands";
    // Fails whenever a row still has "?" as its description, including right after a rewrite that
    // added new commands.
    EXPECT_EQ(atteso.find(" | ? |"), std::string::npos) << "a command is not described";
}

}  // namespace
}  // namespace tovrin
