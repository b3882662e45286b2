// The search over 10,000 logins, header fields only: what one more character in the search
// field costs (parsing included) once the folded headers are known, for a table of typical
// searches; and the first search over a fresh listing, which folds every header.
#include <benchmark/benchmark.h>
#include <unicode/timezone.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "app/ricerca/confronto.h"
#include "core/logins/login.h"
#include "core/logins/tempo.h"

namespace {

using namespace tovrin;

// The number of logins in the listing every search runs over.
constexpr int kLogin = 10'000;

// DenseRange feeds indices 0 to 8 of this table, one benchmark per search text.
constexpr std::array<const char*, 9> kRicerche = {
    "banca",         "banca mario",    "org:posta",       "-tipo:carta", R"(/^\d{5}$/)",
    "/ban.a rossi/", "creato:2024-06", "stato:conflitto", "zzz"};

// Deterministic, varied enough that searches match a few rows to a few thousand.
std::vector<VoceElenco> elenco() {
    const std::array<const char*, 12> parole = {
        "Banca",    "Posta", "Comune",   "Assicurazione", "Scuola",   "Università",
        "Palestra", "Luce",  "Telefono", "Gas",           "Ospedale", "Negozio"};
    const std::array<const char*, 6> persone = {"Mario Rossi", "Anna Bianchi", "Luca Verdi",
                                                "Giulia Neri", "Paolo Gallo",  "Sara Conti"};
    const std::array<const char*, 5> tipi = {"accesso al portale", "carta di credito",
                                             "conto corrente", "app", "posta elettronica"};
    std::vector<VoceElenco> voci;
    voci.reserve(kLogin);
    // An xorshift64 generator with a fixed seed, so every run builds the same listing. caso(n)
    // returns the state modulo n.
    std::uint64_t x = 88172645463325252ULL;
    const auto caso = [&](std::uint64_t n) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x % n;
    };
    // The dereference assumes msDaIso parses this literal.
    const std::int64_t inizio = *msDaIso("2020-01-01");
    for (int i = 0; i < kLogin; ++i) {
        // A random day within five 365-day years plus a random millisecond of that day. For
        // example, caso values 100 and 3,600,000 give 100 days and one hour after the start.
        const std::string creato =
            isoDaMs(inizio + static_cast<std::int64_t>(caso(5 * 365)) * 86'400'000 +
                    static_cast<std::int64_t>(caso(86'400'000)));
        auto t = std::make_shared<Testata>(nuovaTestata(creato));
        const std::string parola = parole[caso(parole.size())];
        t->codice = std::to_string(i + 1);
        t->attributo("descrizione").v = parola + " " + std::to_string(caso(1000));
        t->attributo("organizzazione").v = parole[caso(parole.size())] + std::string(" S.p.A.");
        t->attributo("utente").v = persone[caso(persone.size())];
        t->attributo("entita").v = "servizio " + parola;
        t->attributo("tipo").v = tipi[caso(tipi.size())];
        t->attributo("urlAccesso").v = "https://www." + std::to_string(caso(5000)) + ".example/";
        // About one login in three gets a second factor, one in four keywords, and one in five a
        // note.
        if (caso(3) == 0) t->attributo("secondoLivello").v = "SMS al cellulare";
        if (caso(4) == 0) t->attributo("paroleChiave").v = "casa lavoro";
        if (caso(5) == 0) t->attributo("note").v = "Cambiata nel 2023, chiedere a " + parola;
        t->etichette = {"utente", "password"};
        if (caso(2) == 0) t->etichette.push_back("pin");
        VoceElenco v;
        v.rec = "r" + std::to_string(i);
        v.versione = "op" + std::to_string(i);
        v.hlc = creato;
        // About one login in a hundred is marked with a conflict.
        v.conflitti = caso(100) == 0 ? 1 : 0;
        v.testata = std::move(t);
        voci.push_back(std::move(v));
    }
    return voci;
}

// A function-local static, so the listing is built once, outside any timing, and shared by every
// benchmark and iteration.
const std::vector<VoceElenco>& voci() {
    static const std::vector<VoceElenco> v = elenco();
    return v;
}

std::shared_ptr<const icu::TimeZone> roma() {
    // The pointer returned by createTimeZone is owned from here on by the shared_ptr.
    return std::shared_ptr<const icu::TimeZone>(icu::TimeZone::createTimeZone("Europe/Rome"));
}

void BM_Ricerca(benchmark::State& state) {
    const char* testo = kRicerche[static_cast<std::size_t>(state.range(0))];
    Ricercatore r(roma());
    // This untimed first search lets r fold every header, so the loop measures only searches over
    // the cached folds.
    r.cerca(voci(), Ricerca{analizzaRicerca(testo), false, std::nullopt});
    std::size_t righe = 0;
    for (auto _ : state) {
        // Parsing is redone inside the loop so that its cost is timed too.
        const Ricerca q{analizzaRicerca(testo), false, std::nullopt};
        righe = r.cerca(voci(), q).righe.size();
        benchmark::DoNotOptimize(righe);
    }
    // The label reports the search text and the row count from the last iteration.
    state.SetLabel(std::string(testo) + " → " + std::to_string(righe) + " righe");
}
BENCHMARK(BM_Ricerca)
    ->DenseRange(0, static_cast<int>(kRicerche.size()) - 1)
    ->Unit(benchmark::kMillisecond);

// The first search after opening or after a change of every login: headers folded anew.
void BM_RicercaPrimaVolta(benchmark::State& state) {
    // Here the query is parsed once, outside the loop, since only folding is under test.
    const Ricerca q{analizzaRicerca("banca mario"), false, std::nullopt};
    for (auto _ : state) {
        // A fresh Ricercatore each iteration, so no folded header carries over from the previous
        // search.
        Ricercatore r(roma());
        benchmark::DoNotOptimize(r.cerca(voci(), q).righe.size());
    }
}
BENCHMARK(BM_RicercaPrimaVolta)->Unit(benchmark::kMillisecond);

}  // namespace
