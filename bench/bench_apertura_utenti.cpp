// Opening and listing a Bunch of 10,000 logins as its founder, against one bare Argon2id
// derivation at the default cost: without users, and shared by 10 people with half the logins
// private (the founder's own, each key in an envelope to open). Also an invited user's opening,
// which finds their access block among those of the place, and the founder's opening with a
// recovery code.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/bunch/cassaforte.h"
#include "core/crypto/chiavi.h"
#include "core/crypto/codifiche.h"
#include "core/utenti/richieste.h"
#include "replication/places/luogo_memoria.h"
#include "testing/aspetta.h"

namespace tovrin {
namespace {

constexpr std::size_t kLogin = 10'000;
constexpr std::size_t kPerSegmento = 100;
constexpr int kUtenti = 10;
constexpr const char* kPassword = "lampione-verde cammina sul tetto 1987";
constexpr const char* kInvitato = "la parola lunga di chi entra 2024";

Testata testata(std::size_t n) {
    Testata t = nuovaTestata("2025-01-01T00:00:00.000Z");
    t.attributo("descrizione").v = "Login " + std::to_string(n);
    t.codice = "l" + std::to_string(n);
    return t;
}

Corpo corpo(std::size_t n) {
    Corpo c;
    for (int i = 0; i < 5; ++i) {
        Elemento e = nuovoElemento("voce" + std::to_string(i),
                                   BufferSicuro::daTesto("valore " + std::to_string(n * 5 + i)),
                                   "2025-01-01T00:00:00.000Z");
        e.segreto = i == 0;
        c.elementi.push_back(std::move(e));
    }
    return c;
}

QCoro::Task<void> salvaDa(Cassaforte& c, std::size_t da, std::size_t a) {
    for (std::size_t inizio = da; inizio < a; inizio += kPerSegmento) {
        std::vector<VoceSalvataggio> voci;
        for (std::size_t n = inizio; n < std::min(a, inizio + kPerSegmento); ++n)
            voci.push_back({std::nullopt, testata(n), corpo(n), {}, {}});
        co_await c.salvaMolti(std::move(voci));
    }
}

// The place of a Bunch of 10,000 logins: with users, half of them written after users were
// switched on (private to the founder), and an invited user's block among ten.
std::shared_ptr<LuogoMemoria> bunch(bool conUtenti) {
    auto luogo = std::make_shared<LuogoMemoria>();
    const BufferSicuro p = BufferSicuro::daTesto(kPassword);
    auto c = test::aspetta(Cassaforte::crea(luogo, p, {"Prova", "dispaaaa", kKdfPredefinito}));
    test::aspetta(salvaDa(*c, 0, conUtenti ? kLogin / 2 : kLogin));
    if (conUtenti) {
        for (int u = 1; u < kUtenti; ++u) {
            const std::string password = u == 1 ? kInvitato : "persona " + std::to_string(u);
            const RichiestaCreata r = creaRichiesta("Persona " + std::to_string(u),
                                                    testoInByte(password), kKdfPredefinito);
            test::aspetta(c->approva(r.codice, r.impronta, {}));
        }
        test::aspetta(salvaDa(*c, kLogin / 2, kLogin));
    }
    c->chiudi();
    return luogo;
}

double secondi(std::chrono::steady_clock::time_point da) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - da).count();
}

void apriEdElenca(benchmark::State& stato) {
    const bool conUtenti = stato.range(0) == 1;
    static std::shared_ptr<LuogoMemoria> luoghi[2];
    auto& luogo = luoghi[conUtenti ? 1 : 0];
    if (!luogo) luogo = bunch(conUtenti);
    const Byte sale(kLunghezzaSale, 7);
    double argon = 0;
    double apertura = 0;
    double elenco = 0;
    for (auto _ : stato) {
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(derivaChiave(kPassword, sale, kKdfPredefinito));
        argon += secondi(t0);
        t0 = std::chrono::steady_clock::now();
        const BufferSicuro p = BufferSicuro::daTesto(kPassword);
        auto c = test::aspetta(Cassaforte::apri(luogo, p, "dispbbbb"));
        const auto t1 = std::chrono::steady_clock::now();
        if (c->elenco().size() != kLogin) stato.SkipWithError("righe mancanti");
        elenco += secondi(t1);
        apertura += secondi(t0);
        stato.PauseTiming();
        c->chiudi();
        stato.ResumeTiming();
    }
    stato.counters["argon2id_ms"] = argon / static_cast<double>(stato.iterations()) * 1e3;
    stato.counters["apri_elenca_ms"] = apertura / static_cast<double>(stato.iterations()) * 1e3;
    stato.counters["di_cui_elenco_ms"] = elenco / static_cast<double>(stato.iterations()) * 1e3;
    stato.counters["su_argon2id"] = apertura / argon;
}
BENCHMARK(apriEdElenca)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond);

// Arg 0: a first opening on a new device, which may derive once per group of blocks until
// its own (ten people, ten salts); arg 1: a later one, which tries first the block it kept.
void aperturaInvitato(benchmark::State& stato) {
    static std::shared_ptr<LuogoMemoria> luogo = bunch(true);
    const bool ricordato = stato.range(0) == 1;
    const Byte sale(kLunghezzaSale, 7);
    const BufferSicuro p = BufferSicuro::daTesto(kInvitato);
    OpzioniApri opzioni;
    opzioni.confermaFondatore = [](std::string) -> QCoro::Task<bool> { co_return true; };
    if (ricordato) {
        auto c = test::aspetta(Cassaforte::apri(luogo, p, "dispcccc", opzioni));
        for (const auto& [nome, blocco] : c->blocchiAccessoMiei())
            opzioni.accessiNoti.push_back(nome);
        c->chiudi();
    }
    double argon = 0;
    double apertura = 0;
    for (auto _ : stato) {
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(derivaChiave(kPassword, sale, kKdfPredefinito));
        argon += secondi(t0);
        t0 = std::chrono::steady_clock::now();
        auto c = test::aspetta(Cassaforte::apri(luogo, p, "dispcccc", opzioni));
        benchmark::DoNotOptimize(c->elenco().size());
        apertura += secondi(t0);
        stato.PauseTiming();
        c->chiudi();
        stato.ResumeTiming();
    }
    stato.counters["argon2id_ms"] = argon / static_cast<double>(stato.iterations()) * 1e3;
    stato.counters["apri_ms"] = apertura / static_cast<double>(stato.iterations()) * 1e3;
    stato.counters["su_argon2id"] = apertura / argon;
}
BENCHMARK(aperturaInvitato)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond);

// The founder opening the Bunch without users with a recovery code, against one bare
// derivation at the recovery cost: the code's key, then the Bunch as a password opening.
void aperturaConRecupero(benchmark::State& stato) {
    static std::shared_ptr<LuogoMemoria> luogo = bunch(false);
    static const BufferSicuro codice = [] {
        const BufferSicuro p = BufferSicuro::daTesto(kPassword);
        auto c = test::aspetta(Cassaforte::apri(luogo, p, "dispbbbb"));
        BufferSicuro fatto = test::aspetta(c->creaRecupero(&p)).codice;
        c->chiudi();
        return fatto;
    }();
    const Byte sale(kLunghezzaSale, 7);
    double argon = 0;
    double apertura = 0;
    for (auto _ : stato) {
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(derivaChiave(kPassword, sale, kKdfRecupero));
        argon += secondi(t0);
        t0 = std::chrono::steady_clock::now();
        auto c = test::aspetta(Cassaforte::apriConRecupero(luogo, codice, "dispcccc"));
        if (c->elenco().size() != kLogin) stato.SkipWithError("righe mancanti");
        apertura += secondi(t0);
        stato.PauseTiming();
        c->chiudi();
        stato.ResumeTiming();
    }
    stato.counters["argon2id_recupero_ms"] = argon / static_cast<double>(stato.iterations()) * 1e3;
    stato.counters["apri_elenca_ms"] = apertura / static_cast<double>(stato.iterations()) * 1e3;
    stato.counters["su_argon2id"] = apertura / argon;
}
BENCHMARK(aperturaConRecupero)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tovrin

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
