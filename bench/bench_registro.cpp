// What the registry costs after every alignment: one change (the outcomes of a Bunch's
// replicas) on a registry of 50 Bunches with 5 replicas each, read, changed and written
// whole inside one transaction.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/bunch/orario.h"
#include "core/crypto/casuali.h"
#include "replication/registry/registro.h"

namespace tovrin {
namespace {

// 50 Bunches with 5 replicas each put 250 copies in the registry, and every timed change rewrites
// all of them.
constexpr int kBunch = 50;
constexpr int kRepliche = 5;

// mkdtemp replaces the trailing XXXXXX in place, so it needs the writable buffer of the string.
// TMPDIR is used when it is set and not empty, otherwise /tmp. Without a folder nothing can be
// measured, so failure aborts.
std::string cartellaNuova() {
    const char* tmp = std::getenv("TMPDIR");
    std::string cartella = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench-registro-XXXXXX";
    if (!mkdtemp(cartella.data())) std::abort();
    return cartella;
}

// Every replica of a Bunch gets the same header, so only the id, and the label built from it,
// differ between Bunches.
nlohmann::ordered_json testata(const std::string& id) {
    return {{"formato", "tovrin/1"},
            {"id", id},
            {"etichetta", "Bunch " + id},
            {"creata", "2026-11-29T10:15:30.123Z"},
            {"kdf",
             {{"alg", "argon2id13"},
              {"ops", 3},
              {"mem", 134217728},
              {"sale", "AAECAwQFBgcICQoLDA0ODw"}}},
            {"chiave", std::string(96, 'k')}};
}

// Every Bunch with its replicas, outcomes and identities, as after months of use.
void riempi(Registro& registro) {
    for (int b = 0; b < kBunch; ++b) {
        // The 16 x's pad each id to a realistic length. bunch0 and bunch1 below rebuild ids in the
        // same form.
        const std::string id = "bunch" + std::to_string(b) + std::string(16, 'x');
        for (int r = 0; r < kRepliche; ++r) {
            const std::string percorso =
                "/Users/mario/Documents/tovrin/" + id + "-" + std::to_string(r) + ".tovrin";
            // Each replica path differs only by its suffix r. The copy id that aggiungiCopia
            // returns is what impostaIdentita is keyed by.
            const auto c =
                registro.aggiungiCopia(testata(id), {"disco", percorso, percorso, "file", {}});
            registro.impostaIdentita(id, c.copia.id, "abcdefghijk" + std::to_string(r));
        }
        std::vector<Registro::EsitoDaSegnare> esiti;
        // auto takes the copy list by value, so the loop reads its own copy rather than the stored
        // entry.
        const auto copie = registro.voce(id)->copie;
        for (const auto& c : copie)
            esiti.push_back({c.id, true, "allineata"});
        // Every copy of the Bunch is marked aligned, as after a successful round.
        registro.segna(id, esiti);
    }
}

// Only segna on bunch0 is timed. The setup and the filling of the registry happen before the loop.
void BM_ModificaRegistro(benchmark::State& stato) {
    const std::string cartella = cartellaNuova();
    {
        ArchivioRegistro archivio(cartella);
        Registro registro(archivio, orarioDiSistema(), casuali);
        riempi(registro);
        const std::string id = "bunch0" + std::string(16, 'x');
        const auto copie = registro.voce(id)->copie;
        bool ok = false;
        for (auto _ : stato) {
            // Flipping ok makes each iteration's outcomes differ from those just stored.
            ok = !ok;
            std::vector<Registro::EsitoDaSegnare> esiti;
            for (const auto& c : copie)
                esiti.push_back({c.id, ok, ok ? "allineata" : "non raggiungibile: rete"});
            registro.segna(id, esiti);
        }
        // The size of the stored registry after the last change, reported as a counter.
        stato.counters["byte"] = static_cast<double>(archivio.carica()->size());
    }
    std::filesystem::remove_all(cartella);
}
BENCHMARK(BM_ModificaRegistro)->Unit(benchmark::kMillisecond);

// The same change when another program wrote just before: the stored value is read and
// parsed again inside the transaction.
void BM_ModificaDopoCambioAltrove(benchmark::State& stato) {
    const std::string cartella = cartellaNuova();
    {
        // Two archives on one folder, each with its own Registro, stand for two programs sharing
        // the same registry.
        ArchivioRegistro archivio(cartella);
        ArchivioRegistro archivioAltro(cartella);
        Registro registro(archivio, orarioDiSistema(), casuali);
        Registro altro(archivioAltro, orarioDiSistema(), casuali);
        riempi(registro);
        const std::string id = "bunch0" + std::string(16, 'x');
        const auto copie = registro.voce(id)->copie;
        bool ok = false;
        for (auto _ : stato) {
            // The other program's write is not timed. Only its effect on registro's next
            // transaction counts.
            stato.PauseTiming();
            // It writes bunch1, not bunch0, so the stored value has changed since registro last
            // wrote it.
            altro.segnaApertura("bunch1" + std::string(16, 'x'));
            stato.ResumeTiming();
            ok = !ok;
            std::vector<Registro::EsitoDaSegnare> esiti;
            for (const auto& c : copie)
                esiti.push_back({c.id, ok, ok ? "allineata" : "non raggiungibile: rete"});
            registro.segna(id, esiti);
        }
    }
    std::filesystem::remove_all(cartella);
}
BENCHMARK(BM_ModificaDopoCambioAltrove)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tovrin
