#pragma once

// What the engine's tests share: a registry in a temporary folder on a clock the test moves
// by hand, and an end that leaves no wait of the engine behind.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThreadPool>
#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "core/bunch/luogo.h"
#include "core/bunch/nomi_blocchi.h"
#include "core/bunch/orario.h"
#include "core/crypto/casuali.h"
#include "core/crypto/codifiche.h"
#include "core/crypto/impronte.h"
#include "replication/places/formato_file.h"
#include "replication/registry/archivio_registro.h"
#include "replication/registry/prova_registro.h"
#include "replication/registry/registro.h"
#include "replication/sync/gestore.h"
#include "testing/aspetta.h"

namespace tovrin::test {

// A header as a replica stores it.
inline Byte testoTestata(const nlohmann::ordered_json& t) {
    return testoInByte(t.dump(2) + "\n");
}

// A segment block whose name carries the fingerprint of its data; n from 0 to 9 also orders
// their names.
inline BloccoNominato segmento(int n) {
    Byte dati = testoInByte("segmento " + std::to_string(n));
    const std::string hlc = "00000000" + std::to_string(n % 10) + ".0000.abcd1234";
    return {percorsoBlocco("seg", nomeSegmento(hlc, improntaDi(dati))), dati};
}

// The names of the blocks in a container file.
inline std::set<std::string> nomiIn(const Byte& contenuto) {
    std::set<std::string> r;
    for (const auto& b : leggiBlocchi(contenuto).blocchi)
        r.insert(b.nome);
    return r;
}

class ConRegistro : public testing::Test {
  protected:
    // Moves the clock and runs what fell due.
    void avanza(std::chrono::milliseconds quanto) {
        orario.avanza(quanto);
        QCoreApplication::processEvents();
    }
    // Stops the retries and lets every wait still on the clock wake up and find it is no
    // longer wanted.
    void ferma(Gestore& gestore) {
        gestore.fermaRiprova();
        avanza(std::chrono::hours(1));
    }
    // For the end of a test: the work after a creation or an opening goes on through the disk's
    // thread pool, and may start more as it ends; it must all be over while the engine is here.
    void finisciLavori(Gestore& gestore) {
        for (int giro = 0; giro < 200; ++giro) {
            aspetta(gestore.attendiDiffusioni());
            QThreadPool::globalInstance()->waitForDone();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (gestore.lavoriInCorso() == 0 &&
                QThreadPool::globalInstance()->activeThreadCount() == 0 && giro > 5)
                break;
        }
        ferma(gestore);
    }

    CartellaTemporanea datiRegistro;
    ArchivioRegistro archivio{datiRegistro.percorso()};
    OrarioManuale orario;
    Registro registro{archivio, orario, casuali, "prova"};
};

}  // namespace tovrin::test
