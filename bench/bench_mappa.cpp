// The replica map's model for a Bunch seen by 10 devices through 20 replicas: what the panel
// asks once per change of its replicas.
#include <benchmark/benchmark.h>

#include "app/mappa/modello_mappa.h"
#include "core/logins/tempo.h"

namespace {

using namespace tovrin;

constexpr std::int64_t kOra = 1'765'000'000'000;

IngressoMappa ingresso(int dispositivi, int repliche) {
    IngressoMappa in;
    in.dispositivo = "d0";
    in.nomeDispositivo = "Portatile";
    in.adessoMs = kOra;
    in.sincronizzata = [](std::string_view) { return false; };
    std::vector<Sorella> sorelle;
    for (int r = 0; r < repliche; ++r) {
        Sorella s;
        s.id = "R" + std::to_string(r);
        s.descrizione = "/media/disco" + std::to_string(r % 4) + "/Casa.tovrin";
        // Each replica is seen by two or three devices in a chain, so paths go through bridges.
        for (int k = 0; k < 2 + r % 2; ++k) {
            const int d = (r + k) % dispositivi;
            s.viste.push_back({"d" + std::to_string(d), "Dispositivo " + std::to_string(d),
                               isoDaMs(kOra - (r + k) * 86'400'000LL), "disco", s.descrizione,
                               s.descrizione, "file"});
        }
        sorelle.push_back(std::move(s));
        if (r < 3) {
            CopiaRegistro c;
            c.id = "c" + std::to_string(r);
            c.idGlobale = "R" + std::to_string(r);
            c.tipo = "disco";
            c.descrizione = c.rif = sorelle.back().descrizione;
            c.ultimoAllineamento = isoDaMs(kOra);
            in.locali.push_back(c);
        }
    }
    in.sorelle = std::move(sorelle);
    return in;
}

void BM_ModelloMappa(benchmark::State& state) {
    const IngressoMappa in = ingresso(10, 20);
    for (auto _ : state)
        benchmark::DoNotOptimize(modelloMappa(in));
}
BENCHMARK(BM_ModelloMappa)->Unit(benchmark::kMicrosecond);

}  // namespace
