// Reading a Bunch file: the parse of a 50 MB container of 1 KiB blocks against hashing the same
// bytes, since checking every block's fingerprint is the floor of what a parse must cost.
#include <benchmark/benchmark.h>

#include "core/crypto/impronte.h"
#include "replication/places/formato_file.h"

namespace tovrin {
namespace {

const Byte& contenitore() {
    static const Byte file = [] {
        std::vector<Byte> dati;
        std::vector<std::string> nomi;
        const std::size_t blocchi = 50 * 1024;  // 50 MB of 1 KiB blocks
        for (std::size_t i = 0; i < blocchi; ++i) {
            Byte d(1024, static_cast<std::uint8_t>(i));
            d[0] = static_cast<std::uint8_t>(i >> 8);
            nomi.push_back("seg/0mfz3k2a1." + std::to_string(1000 + i % 9000).substr(0, 4) +
                           ".ab12cd34_" + improntaDi(d) + ".tv");
            dati.push_back(std::move(d));
        }
        std::vector<BloccoDaScrivere> lista;
        for (std::size_t i = 0; i < blocchi; ++i)
            lista.push_back({nomi[i], dati[i]});
        return scriviFile(lista);
    }();
    return file;
}

void analisi(benchmark::State& stato) {
    const Byte& file = contenitore();
    for (auto _ : stato)
        benchmark::DoNotOptimize(leggiBlocchi(file).blocchi.size());
    stato.SetBytesProcessed(stato.iterations() * static_cast<std::int64_t>(file.size()));
}
BENCHMARK(analisi)->Unit(benchmark::kMillisecond);

void soloImpronta(benchmark::State& stato) {
    const Byte& file = contenitore();
    for (auto _ : stato)
        benchmark::DoNotOptimize(improntaDi(file));
    stato.SetBytesProcessed(stato.iterations() * static_cast<std::int64_t>(file.size()));
}
BENCHMARK(soloImpronta)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tovrin
