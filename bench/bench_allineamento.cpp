// What keeping replicas in line costs on disk: three single-file replicas of a Bunch of
// 10,000 segments of about 1 KiB, one of them missing 1,000, brought into line, against reading
// the three files once (bytes only, and as a replica is read: parsed and checked); and one new
// segment written into each of three replicas at the same time, as a save spreads, against one
// append of it.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/bunch/base36.h"
#include "core/bunch/nomi_blocchi.h"
#include "core/crypto/casuali.h"
#include "core/crypto/codifiche.h"
#include "core/crypto/impronte.h"
#include "replication/places/file_disco.h"
#include "replication/places/formato_file.h"
#include "replication/places/luogo_file.h"
#include "replication/sync/allineamento.h"
#include "testing/aspetta.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr std::size_t kSegmenti = 10'000;
constexpr std::size_t kMancanti = 1'000;
constexpr const char* kNomi[] = {"a.tovrin", "b.tovrin", "c.tovrin"};

const Json& testata() {
    static const Json t{
        {"formato", "tovrin/1"},
        {"id", "AAECAwQFBgcICQoLDA0ODw"},
        {"etichetta", "Famiglia"},
        {"kdf", {{"alg", "argon2id"}, {"ops", 3}, {"mem", 134217728}, {"sale", "c2FsZQ"}}},
        {"chiave", "Y2hpYXZl"}};
    return t;
}

BloccoNominato segmento(std::size_t n) {
    Byte dati = casuali(1024);
    const std::string hlc = inBase36(1'700'000'000'000 + n, 9) + ".0000.abcd1234";
    return {percorsoBlocco("seg", nomeSegmento(hlc, improntaDi(dati))), std::move(dati)};
}

// The folder of the three replicas as they are before each round: two whole, one lacking the
// last 1,000 segments. Made once.
struct Modelli {
    std::string cartella;
    std::vector<BloccoNominato> segmenti;

    Modelli() {
        const char* tmp = std::getenv("TMPDIR");
        cartella = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench-allineamento-XXXXXX";
        if (!mkdtemp(cartella.data())) std::abort();
        for (std::size_t i = 0; i < kSegmenti; ++i)
            segmenti.push_back(segmento(i));
        const Byte testo = testoInByte(testata().dump(2) + "\n");
        for (std::size_t f = 0; f < 3; ++f) {
            std::vector<BloccoDaScrivere> lista{{"tovrin.json", testo}};
            const std::size_t quanti = f == 2 ? kSegmenti - kMancanti : kSegmenti;
            for (std::size_t i = 0; i < quanti; ++i)
                lista.push_back({segmenti[i].nome, segmenti[i].dati});
            const Byte file = scriviFile(lista);
            FILE* out = std::fopen((cartella + "/modello-" + kNomi[f]).c_str(), "wb");
            if (!out || std::fwrite(file.data(), 1, file.size(), out) != file.size()) std::abort();
            std::fclose(out);
        }
        sync();
    }
    ~Modelli() { fs::remove_all(cartella); }

    // The three replicas again as they were made.
    void ripristina() const {
        for (const char* nome : kNomi) {
            fs::copy_file(cartella + "/modello-" + nome, cartella + "/" + nome,
                          fs::copy_options::overwrite_existing);
        }
    }
    std::string percorso(std::size_t f) const { return cartella + "/" + kNomi[f]; }
};

const Modelli& modelli() {
    static const Modelli m;
    return m;
}

std::vector<CopiaPronta> repliche(const Modelli& m) {
    std::vector<CopiaPronta> copie;
    for (std::size_t f = 0; f < 3; ++f) {
        auto file = std::make_unique<FileDisco>(m.percorso(f));
        copie.push_back({kNomi[f], std::make_shared<LuogoFile>(std::move(file)), false});
    }
    return copie;
}

void letturaTreFile(benchmark::State& stato) {
    const Modelli& m = modelli();
    m.ripristina();
    for (auto _ : stato) {
        std::size_t byte = 0;
        for (std::size_t f = 0; f < 3; ++f) {
            FileDisco file(m.percorso(f));
            byte += test::aspetta(file.leggi())->size();
        }
        benchmark::DoNotOptimize(byte);
    }
}
BENCHMARK(letturaTreFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// The three replicas read once as every reader of a replica reads them: the file read whole,
// every block's header parsed and its data checked against the fingerprint the header carries,
// the three at the same time.
void letturaTreRepliche(benchmark::State& stato) {
    const Modelli& m = modelli();
    m.ripristina();
    for (auto _ : stato) {
        auto leggi = [](std::vector<CopiaPronta> tutte) -> QCoro::Task<std::size_t> {
            std::vector<QCoro::Task<std::vector<std::string>>> lavori;
            for (auto& c : tutte)
                lavori.push_back(c.luogo->elenca("seg"));
            std::size_t nomi = 0;
            for (auto& l : lavori) {
                const std::vector<std::string> elenco = co_await std::move(l);
                nomi += elenco.size();
            }
            co_return nomi;
        };
        benchmark::DoNotOptimize(test::aspetta(leggi(repliche(m))));
    }
}
BENCHMARK(letturaTreRepliche)->Unit(benchmark::kMillisecond)->UseRealTime();

void allineamentoTreRepliche(benchmark::State& stato) {
    const Modelli& m = modelli();
    std::size_t ricevuti = 0;
    for (auto _ : stato) {
        stato.PauseTiming();
        m.ripristina();
        std::vector<CopiaPronta> copie = repliche(m);
        stato.ResumeTiming();
        const EsitoAllineamento esito =
            test::aspetta(allineaCopie(std::move(copie), testata(), nullptr, {}));
        if (!esito.completo) stato.SkipWithError("the replicas did not end in line");
        ricevuti = esito.copie[2].ricevuti;
    }
    stato.counters["ricevuti"] = static_cast<double>(ricevuti);
}
BENCHMARK(allineamentoTreRepliche)->Unit(benchmark::kMillisecond)->UseRealTime();

// One save reaching N replicas (1 or 3): one block written into each, all at the same time,
// each under its lock and with its sync.
void unBloccoInRepliche(benchmark::State& stato) {
    const Modelli& m = modelli();
    m.ripristina();
    std::vector<CopiaPronta> copie = repliche(m);
    copie.resize(static_cast<std::size_t>(stato.range(0)));
    std::size_t n = kSegmenti;
    for (auto _ : stato) {
        const BloccoNominato nuovo = segmento(n++);
        auto scrivi = [](std::vector<CopiaPronta> tutte, BloccoNominato b) -> QCoro::Task<void> {
            std::vector<QCoro::Task<std::size_t>> lavori;
            for (auto& c : tutte)
                lavori.push_back(c.luogo->scriviMolti({b}));
            for (auto& l : lavori) {
                const std::size_t scritti = co_await std::move(l);
                if (scritti != 1) std::abort();
            }
        };
        test::aspetta(scrivi(copie, nuovo));
    }
}
BENCHMARK(unBloccoInRepliche)->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace tovrin

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
