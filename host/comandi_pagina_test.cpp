#include "host/comandi_pagina.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "host/canale.h"
#include "host/test_qt.h"

namespace tovrin {
namespace {

using nlohmann::json;

// The page could read, overwrite or create any of the user's files with these; through the
// window they must not exist at all, whatever the arguments.
TEST(ComandiPagina, NoFileOrPlaceCommandReachesThePage) {
    test::applicazione();
    GuardiaUscita guardia([](int) {});
    RegistroComandi registro;
    PercorsiConsegnati consegnati;
    Dialoghi dialoghi(std::make_unique<RisposteDaFile>(""), consegnati);
    const BrowserDiSistema browser(BrowserDiSistema::Azioni{});
    LavagnaQt lavagna;
    OrarioManuale orario;
    Appunti appunti(lavagna, orario);
    registro.aggiungi(comandiPagina(guardia, dialoghi, browser, appunti));
    Canale canale(registro);
    std::vector<json> risposte;
    QObject::connect(&canale, &Canale::risposta, [&](double, const QString& testo) {
        risposte.push_back(json::parse(testo.toStdString()));
    });

    QTemporaryDir dir;
    const std::string cartella = dir.path().toStdString();
    const std::string privato = cartella + "/privato";
    std::ofstream(privato) << "segreto";
    const std::string nuovo = cartella + "/nuovo.tovrin";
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
        EXPECT_EQ(registro.trova(nome), nullptr);
        risposte.clear();
        canale.chiama(1, QString::fromStdString(nome), QString::fromStdString(caso[1].dump()));
        ASSERT_EQ(risposte.size(), 1u);
        EXPECT_EQ(risposte[0], (json{{"ok", false}, {"errore", "comando sconosciuto: " + nome}}));
    }
    EXPECT_FALSE(std::filesystem::exists(nuovo));
    EXPECT_FALSE(std::filesystem::exists(cartella + "/autostart"));
    std::ifstream letto(privato);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(letto), {}), "segreto");

    // No row takes a path under any name, and the table is the page's real one.
    for (const std::string_view nome : registro.nomi()) {
        const Comando* c = registro.trova(nome);
        for (const Argomento& a : c->argomenti)
            EXPECT_TRUE(a.nome != "percorso" && a.nome != "cartella") << nome << " " << a.nome;
    }
    const auto nomi = registro.nomi();
    for (const std::string_view atteso :
         {"imposta_puo_uscire", "esci", "autofill_stato", "scegli_file", "scegli_cartella",
          "salva_file", "apri_indirizzo", "appunti_copia"})
        EXPECT_NE(std::find(nomi.begin(), nomi.end(), atteso), nomi.end()) << atteso;
}

}  // namespace
}  // namespace tovrin
