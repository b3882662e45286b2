// The Bunch the command-line figures are measured on: N logins of five items, each saved on
// its own as the app saves them, so the file holds one segment per login, at the default
// Argon2id parameters. The engine writes into a memory folder (appending to a container
// 10,000 times would read the growing file back each time); the blocks then go to disk once
// as a container file.
//
//   genera_bunch FILE [N] [--kdf-minimo]   the password comes from TOVRIN_PASSWORD; the floor
//                                          parameters make a Bunch to profile under valgrind
//   genera_bunch --deriva   one bare Argon2id derivation at the defaults, its time on stdout
#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/bunch/cassaforte.h"
#include "core/bunch/nomi_blocchi.h"
#include "core/crypto/casuali.h"
#include "core/crypto/chiavi.h"
#include "core/crypto/codifiche.h"
#include "core/logins/tempo.h"
#include "replication/places/formato_file.h"
#include "replication/places/luogo_memoria.h"
#include "testing/aspetta.h"

namespace tovrin {
namespace {

using Orologio = std::chrono::steady_clock;

double secondiDa(Orologio::time_point inizio) {
    return std::chrono::duration<double>(Orologio::now() - inizio).count();
}

int deriva() {
    const Byte sale = casuali(kLunghezzaSale);
    const auto inizio = Orologio::now();
    const BufferSicuro chiave = derivaChiave("una frase lunga di parole", sale, kKdfPredefinito);
    std::printf("%.4f\n", secondiDa(inizio));
    return chiave.size() == kLunghezzaChiave ? 0 : 1;
}

Login login(int i, const std::string& ora) {
    const std::string n = std::to_string(i);
    Login l;
    l.testata = nuovaTestata(ora);
    l.testata.codice = n;
    l.testata.attributo("descrizione").v = "Servizio " + n;
    l.testata.attributo("organizzazione").v = "Azienda " + std::to_string(i % 97);
    l.testata.attributo("utente").v = "persona" + n + "@esempio.it";
    l.testata.attributo("urlAccesso").v = "https://servizio" + n + ".esempio.it/accesso";
    const std::pair<const char*, bool> elementi[] = {
        {"utente", false}, {"password", true}, {"email", false}, {"pin", true}, {"domanda", true}};
    for (const auto& [etichetta, segreto] : elementi) {
        Elemento e = nuovoElemento(etichetta, BufferSicuro::daTesto(aBase64Url(casuali(15))), ora);
        e.segreto = segreto;
        l.corpo.elementi.push_back(std::move(e));
    }
    return l;
}

QCoro::Task<Byte> genera(const BufferSicuro& password, int quanti, ParametriKdf kdf) {
    auto luogo = std::make_shared<LuogoMemoria>();
    OpzioniCrea opzioni;
    opzioni.etichetta = "Banco di prova";
    opzioni.dispositivo = "generatr";
    opzioni.kdf = kdf;
    std::unique_ptr<Cassaforte> c = co_await Cassaforte::crea(luogo, password, opzioni);
    auto inizio = Orologio::now();
    for (int i = 1; i <= quanti; ++i) {
        Login l = login(i, adessoIso());
        EsitoSalva esito =
            co_await c->salva(std::nullopt, std::move(l.testata), std::move(l.corpo));
        if (i % 1000 == 0) {
            std::fprintf(stderr, "%d login, %.1f s\n", i, secondiDa(inizio));
        }
    }
    c->chiudi();

    // The header first, then the segments in name (that is, time) order.
    std::vector<BloccoDaScrivere> blocchi;
    const std::string testata(blocchi::kTestata);
    blocchi.push_back({testata, luogo->blocchi().at(testata)});
    for (const auto& [nome, dati] : luogo->blocchi()) {
        if (nome != testata) blocchi.push_back({nome, dati});
    }
    co_return scriviFile(blocchi);
}

int principale(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--deriva") == 0) return deriva();
    const bool minimo = argc == 4 && std::strcmp(argv[3], "--kdf-minimo") == 0;
    if (argc < 2 || argc > 4 || (argc == 4 && !minimo)) {
        std::fprintf(stderr, "uso: genera_bunch FILE [N] [--kdf-minimo] | genera_bunch --deriva\n");
        return 2;
    }
    const char* ambiente = std::getenv("TOVRIN_PASSWORD");
    if (!ambiente) {
        std::fprintf(stderr, "manca TOVRIN_PASSWORD\n");
        return 2;
    }
    const int quanti = argc >= 3 ? std::atoi(argv[2]) : 10000;
    const BufferSicuro password = BufferSicuro::daTesto(ambiente);
    const Byte file =
        test::aspetta(genera(password, quanti, minimo ? kKdfMinimo : kKdfPredefinito));
    const std::string percorso = argv[1];
    const std::string provvisorio = percorso + ".parziale";
    {
        std::ofstream out(provvisorio, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file.data()),
                  static_cast<std::streamsize>(file.size()));
        if (!out) {
            std::fprintf(stderr, "scrittura non riuscita: %s\n", provvisorio.c_str());
            return 1;
        }
    }
    if (std::rename(provvisorio.c_str(), percorso.c_str()) != 0) return 1;
    std::fprintf(stderr, "%s: %d login, %zu byte\n", percorso.c_str(), quanti, file.size());
    return 0;
}

}  // namespace
}  // namespace tovrin

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    try {
        return tovrin::principale(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
