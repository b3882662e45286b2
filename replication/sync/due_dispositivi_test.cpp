// Two devices saving into one Bunch through shared files while replicas come and go and a file
// of another Bunch is dropped under a replica's name: no block ever crosses into the other
// Bunch's file, and once the replicas are reachable again every saved login is everywhere.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>

#include "core/bunch/cassaforte.h"
#include "core/crypto/casuali.h"
#include "core/crypto/codifiche.h"
#include "replication/places/errori_luogo.h"
#include "replication/places/file_memoria.h"
#include "replication/places/formato_file.h"
#include "replication/places/luogo_file.h"
#include "replication/registry/archivio_registro.h"
#include "replication/registry/prova_registro.h"
#include "replication/registry/registro.h"
#include "replication/replicas/prova_repliche.h"
#include "replication/sync/gestore.h"
#include "replication/sync/prova_gestore.h"
#include "testing/aspetta.h"

namespace tovrin {
namespace {

using Json = nlohmann::ordered_json;

const std::string kPassword = "Tr3no-Viola-Lampada!";
constexpr ParametriKdf kLeggero{1, 8192};

// The files every device sees; a file whose medium is away fails every access.
struct Disco {
    std::map<std::string, std::shared_ptr<test::FileRileggibile>> file;
    std::set<std::string> assenti;

    test::FileRileggibile& di(const std::string& nome) {
        auto& f = file[nome];
        if (!f) f = std::make_shared<test::FileRileggibile>(nome);
        return *f;
    }
};

class FileSuDisco : public FileBackend {
  public:
    FileSuDisco(Disco& disco, std::string nome) : disco_(disco), nome_(std::move(nome)) {}
    std::string tipo() const override { return "disco"; }
    std::string descrizione() const override { return nome_; }
    QCoro::Task<std::optional<Byte>> leggi() override {
        controlla();
        return disco_.di(nome_).leggi();
    }
    bool haAccoda() const override { return true; }
    QCoro::Task<bool> accoda(std::uint64_t posizione, Byte dati,
                             std::uint64_t lunghezzaVista) override {
        controlla();
        return disco_.di(nome_).accoda(posizione, std::move(dati), lunghezzaVista);
    }
    QCoro::Task<void> conBlocco(std::function<QCoro::Task<void>()> lavoro) override {
        controlla();
        return disco_.di(nome_).conBlocco(std::move(lavoro));
    }

  private:
    void controlla() const {
        if (disco_.assenti.contains(nome_))
            throw ErroreLuogo("Disco non collegato: file non trovato (" + nome_ + ")");
    }
    Disco& disco_;
    std::string nome_;
};

RiferimentoLuogo rif(const std::string& nome) {
    return {"disco", nome, nome, "file", std::nullopt};
}

Testata loginDi(const std::string& codice) {
    Testata t = nuovaTestata("2026-01-01T00:00:00.000Z");
    t.attributo("descrizione").v = codice;
    t.codice = codice;
    return t;
}

struct Dispositivo {
    Dispositivo(Disco& disco, OrarioManuale& orario, const std::string& nome)
        : registro(archivio, orario, casuali, nome),
          gestore(
              registro,
              [&disco, &orario](const CopiaRegistro& c) -> std::unique_ptr<Luogo> {
                  return std::make_unique<LuogoFile>(std::make_unique<FileSuDisco>(disco, c.rif),
                                                     orario);
              },
              orario, casuali) {}

    test::CartellaTemporanea dati;
    ArchivioRegistro archivio{dati.percorso()};
    Registro registro;
    Gestore gestore;
    std::set<std::string> salvati;
};

class DueDispositivi : public testing::TestWithParam<unsigned> {
  protected:
    void SetUp() override {
        // X makes the Bunch in its own file and sisters on a shared folder and on a stick,
        // which is away: its record stays to be created.
        disco.assenti.insert("usb");
        auto luogo = std::make_shared<LuogoFile>(std::make_unique<FileSuDisco>(disco, "x"), orario);
        const VoceRegistro voce = test::aspetta(
            x.gestore.crea(luogo, rif("x"), "Casa", BufferSicuro::daTesto(kPassword), kLeggero));
        id = voce.id;
        testata = voce.testata;
        x.registro.aggiungiCopia(testata, rif("nas"), true);
        x.registro.aggiungiCopia(testata, rif("usb"), true);
        test::aspetta(x.gestore.riallinea(id));
        // Y adds the two shared replicas and makes a file of its own.
        y.registro.aggiungiCopia(testata, rif("nas"));
        y.registro.aggiungiCopia(testata, rif("usb"));
        y.registro.aggiungiCopia(testata, rif("y"), true);
        test::aspetta(y.gestore.apri(id, BufferSicuro::daTesto(kPassword)));

        // Another Bunch, made elsewhere, whose file will be dropped under the stick's name.
        auto altro = std::make_shared<LuogoFile>(std::make_unique<FileMemoria>("altro"), orario);
        auto b = test::aspetta(Cassaforte::crea(altro, BufferSicuro::daTesto(kPassword),
                                                {"Casa", "dispbbbb", kLeggero, &orario}));
        idAltro = b->id();
        b->chiudi();
        fileAltro = *dynamic_cast<FileMemoria&>(altro->file()).contenuto();
        nomiAltro = test::nomiIn(fileAltro);
    }
    void TearDown() override {
        for (Dispositivo* d : {&x, &y})
            d->gestore.fermaRiprova();
        orario.avanza(std::chrono::hours(1));
        QCoreApplication::processEvents();
    }

    void salva(Dispositivo& d, const std::string& codice) {
        try {
            test::aspetta(d.gestore.salva(std::nullopt, loginDi(codice), Corpo{}));
            d.salvati.insert(codice);
        } catch (const std::exception& e) {
            ADD_FAILURE() << codice << ": " << e.what();
        }
    }

    // No file holds a block of the Bunch its header is not.
    void controllaConfini(const std::string& passo) {
        for (const auto& [nome, f] : disco.file) {
            if (!f->contenuto() || f->contenuto()->empty()) continue;
            const auto nomi = test::nomiIn(*f->contenuto());
            const auto t = trovaBlocco(*f->contenuto(), "tovrin.json");
            ASSERT_TRUE(t) << passo << ": " << nome << " has no header";
            const bool dellAltro = byteInTesto(*t).find(idAltro) != std::string::npos;
            for (const auto& n : nomi) {
                if (!n.starts_with("seg/")) continue;
                EXPECT_EQ(nomiAltro.contains(n), dellAltro) << passo << ": " << nome << " " << n;
            }
        }
    }

    Disco disco;
    OrarioManuale orario;
    Dispositivo x{disco, orario, "X"};
    Dispositivo y{disco, orario, "Y"};
    std::string id;
    Json testata;
    std::string idAltro;
    Byte fileAltro;
    std::set<std::string> nomiAltro;
};

TEST_P(DueDispositivi, NoBlockCrossesIntoAnotherBunchAndNoSaveIsLost) {
    std::mt19937 caso(GetParam());
    bool lasciato = false;
    for (int passo = 0; passo < 60; ++passo) {
        const std::string nome = "passo " + std::to_string(passo);
        switch (caso() % 10) {
            case 0:
            case 1:
            case 2:
                salva(x, "x-" + std::to_string(passo));
                break;
            case 3:
            case 4:
            case 5:
                salva(y, "y-" + std::to_string(passo));
                break;
            case 6:
            case 7: {
                const std::string via = caso() % 2 ? "usb" : "nas";
                if (!disco.assenti.erase(via)) disco.assenti.insert(via);
                break;
            }
            case 8:
                // Another device's Bunch of the same name lands where the stick's file was.
                if (!lasciato && !disco.assenti.contains("usb")) {
                    disco.di("usb").imposta(fileAltro);
                    lasciato = true;
                }
                break;
            default: {
                Dispositivo& d = caso() % 2 ? x : y;
                try {
                    test::aspetta(d.gestore.riallinea(id));
                } catch (const std::exception&) {
                    // Nothing reachable to align: fine here.
                }
            }
        }
        controllaConfini(nome);
    }
    // Everything is plugged in again and each device aligns: each then lists every login.
    disco.assenti.clear();
    for (Dispositivo* d : {&x, &y, &x})
        test::aspetta(d->gestore.riallinea(id));
    controllaConfini("fine");
    std::set<std::string> tutti = x.salvati;
    tutti.insert(y.salvati.begin(), y.salvati.end());
    for (Dispositivo* d : {&x, &y}) {
        d->gestore.chiudi();
        OpzioniApertura soloLettura;
        soloLettura.soloApertura = true;
        Cassaforte* c = test::aspetta(
            d->gestore.apri(id, BufferSicuro::daTesto(kPassword), std::nullopt, soloLettura));
        for (const auto& codice : tutti)
            EXPECT_TRUE(c->trovaCodice(codice)) << codice;
    }
    if (lasciato) {
        EXPECT_EQ(*disco.di("usb").contenuto(), fileAltro);
    }
}

INSTANTIATE_TEST_SUITE_P(Semi, DueDispositivi, testing::Values(1u, 2u, 3u, 4u, 5u, 6u));

}  // namespace
}  // namespace tovrin
