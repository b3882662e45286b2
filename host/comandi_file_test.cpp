/*
 * Runs the disk commands end to end through a command table in a temporary directory, checking
 * each answer as the page receives it after perPagina. It creates a file by appending a signature,
 * reads and lists it, then writes and lists a place entry. It checks bad input and finally
 * destroys the file.
 */
#include "host/comandi_file.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>

#include "core/crypto/codifiche.h"
#include "host/test_qt.h"
#include "testing/aspetta.h"

namespace tovrin {
namespace {

using nlohmann::json;

json chiama(const RegistroComandi& registro, const std::string& nome, json argomenti) {
    // Waits for the command, which may run on the pool, and returns the JSON answer the page would
    // get.
    return test::aspetta(registro.chiama(nome, std::move(argomenti))).perPagina();
}

TEST(ComandiFile, ThroughTheCommandTable) {
    test::applicazione();
    RegistroComandi registro;
    registro.aggiungi(comandiFile());
    QTemporaryDir dir;
    const std::string file = dir.path().toStdString() + "/casa.tovrin";
    const std::string firma = aBase64Url(testoInByte("TOVRIN-F1\n"));

    // A missing file answers with the error text "__non_trovato__" rather than with empty bytes.
    EXPECT_EQ(chiama(registro, "file_leggi", {{"percorso", file}}),
              (json{{"ok", false}, {"errore", "__non_trovato__"}}));
    // Appending at position 0 with an expected length of 0 creates the file.
    EXPECT_EQ(
        chiama(registro, "file_accoda",
               {{"percorso", file}, {"posizione", 0}, {"dati", firma}, {"lunghezzaVista", 0}}),
        (json{{"ok", true}, {"valore", true}}));
    // A stale expected length writes nothing.
    EXPECT_EQ(
        chiama(registro, "file_accoda",
               {{"percorso", file}, {"posizione", 10}, {"dati", "QUJD"}, {"lunghezzaVista", 3}}),
        (json{{"ok", true}, {"valore", false}}));
    // Byte results come back under "byte", in the same base64url form as the written signature.
    EXPECT_EQ(chiama(registro, "file_leggi", {{"percorso", file}}),
              (json{{"ok", true}, {"byte", firma}}));
    EXPECT_EQ(chiama(registro, "file_tovrin_in", {{"cartella", dir.path().toStdString()}}),
              (json{{"ok", true}, {"valore", {"casa.tovrin"}}}));
    EXPECT_EQ(chiama(registro, "cerca_bunch", {{"cartella", dir.path().toStdString()}}),
              (json{{"ok", true}, {"valore", {file}}}));

    const json scritto = chiama(registro, "luogo_scrivi_se_non_esiste",
                                {{"cartella", dir.path().toStdString()},
                                 {"percorso", "seg/a"},
                                 {"dati", aBase64Url(testoInByte("blocco"))}});
    EXPECT_EQ(scritto, (json{{"ok", true}, {"valore", true}}));
    EXPECT_EQ(chiama(registro, "luogo_elenca",
                     {{"cartella", dir.path().toStdString()}, {"sotto", "seg"}}),
              (json{{"ok", true}, {"valore", {"a"}}}));

    // The command's own texts for bad input, and the argument check before anything runs.
    const json male = chiama(registro, "file_sostituisci", {{"percorso", file}, {"dati", "a*b"}});
    // "a*b" cannot be decoded, so the command answers with its own message rather than an argument
    // error.
    EXPECT_FALSE(male["ok"]);
    EXPECT_TRUE(male["errore"].get<std::string>().starts_with("Dati non validi: "));
    EXPECT_EQ(chiama(registro, "file_leggi", json::object()),
              (json{{"ok", false}, {"errore", "comando file_leggi: manca l'argomento percorso"}}));
    // A path that leaves the place with ".." is refused with luogoLeggi's own text.
    EXPECT_EQ(chiama(registro, "luogo_leggi",
                     {{"cartella", dir.path().toStdString()}, {"percorso", "../x"}}),
              (json{{"ok", false}, {"errore", "Percorso non valido: ../x"}}));

    EXPECT_EQ(chiama(registro, "file_distruggi", {{"percorso", file}}),
              (json{{"ok", true}, {"valore", nullptr}}));
    EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace tovrin
