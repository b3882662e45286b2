// Searches that need item values over 10,000 logins of five items, open through the sync engine
// as in the window: the first search after opening, with the decrypted-item cache cold, against
// one pass decrypting every login's body; and the same searches once the cache is warm.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unicode/timezone.h>

#include <QCoreApplication>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/ricerca/confronto.h"
#include "app/ricerca/elementi_in_chiaro.h"
#include "core/bunch/cassaforte.h"
#include "core/crypto/casuali.h"
#include "core/crypto/chiavi.h"
#include "core/crypto/codifiche.h"
#include "replication/places/luogo_memoria.h"
#include "replication/registry/archivio_registro.h"
#include "replication/registry/registro.h"
#include "replication/sync/gestore.h"
#include "testing/aspetta.h"

namespace tovrin {
namespace {

// Logins are saved in segments of 500, i.e. 20 calls to salvaMolti for 10,000 logins.
constexpr int kLogin = 10'000;
constexpr int kPerSegmento = 500;
// Every header and item gets this same timestamp, so runs differ only in the random values.
constexpr std::string_view kOra = "2025-06-01T10:00:00.000Z";

// None of them is settled by the headers alone: every login's items are read.
constexpr std::array<const char*, 4> kRicerche = {"nulla!", "-nulla!", R"(/^\d{5}$/)", "alfa 7"};

// Login i gets four header attributes and five items; each item's label is also added to the
// header's etichette, every item but "utente" is secret, and logins with i % 3 == 0 carry a note
// on "domanda".
Login login(int i) {
    const std::string n = std::to_string(i);
    Login l;
    l.testata = nuovaTestata(kOra);
    l.testata.codice = n;
    l.testata.attributo("descrizione").v = "Servizio " + n;
    l.testata.attributo("organizzazione").v = "Azienda " + std::to_string(i % 97);
    l.testata.attributo("utente").v = "persona" + n + "@esempio.it";
    l.testata.attributo("urlAccesso").v = "https://servizio" + n + ".esempio.it/accesso";
    // The pin is 10,000 + (i·7 mod 90,000), always five digits (e.g. i = 3 gives 10,021);
    // "domanda" holds "alfa i" for every tenth login and random text otherwise.
    const std::array<std::pair<const char*, std::string>, 5> elementi = {{
        {"utente", "persona" + n},
        {"password", aBase64Url(casuali(15))},
        {"email", "persona" + n + "@esempio.it"},
        {"pin", std::to_string(10'000 + i * 7 % 90'000)},
        {"domanda", i % 10 == 0 ? "alfa " + n : aBase64Url(casuali(12))},
    }};
    for (const auto& [etichetta, valore] : elementi) {
        Elemento e = nuovoElemento(etichetta, BufferSicuro::daTesto(valore), kOra);
        e.segreto = std::string_view(etichetta) != "utente";
        if (i % 3 == 0 && std::string_view(etichetta) == "domanda") e.nota = "nota " + n;
        l.testata.etichette.push_back(etichetta);
        l.corpo.elementi.push_back(std::move(e));
    }
    return l;
}

// A registry in a folder of its own and the engine over it, holding the Bunch open from a
// memory place. Made once.
struct Banco {
    // Created by mkdtemp in the constructor and removed with its contents in the destructor.
    std::string cartella;
    std::unique_ptr<ArchivioRegistro> archivio;
    std::unique_ptr<Registro> registro;
    std::unique_ptr<Gestore> gestore;
    std::unique_ptr<ElementiInChiaro> elementi;

    Banco() {
        const char* tmp = std::getenv("TMPDIR");
        cartella = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench-elementi-XXXXXX";
        if (!mkdtemp(cartella.data())) std::abort();
        archivio = std::make_unique<ArchivioRegistro>(cartella);
        registro = std::make_unique<Registro>(*archivio, orarioDiSistema(), casuali, "banco");
        // The factory returns a null Luogo for any registry copy it is given; the Bunch itself
        // lives on the memory place created below.
        gestore = std::make_unique<Gestore>(
            *registro, [](const CopiaRegistro&) { return std::unique_ptr<Luogo>(); });
        auto luogo = std::make_shared<LuogoMemoria>("banco");
        test::aspetta(gestore->crea(luogo, {"memoria", "banco", "banco", {}, {}}, "Banco",
                                    BufferSicuro::daTesto("una frase lunga di parole"),
                                    kKdfMinimo));
        // aperta() is dereferenced right after crea, relying on creation leaving the Bunch open.
        Cassaforte& c = *gestore->aperta();
        for (int da = 1; da <= kLogin; da += kPerSegmento) {
            std::vector<VoceSalvataggio> voci;
            // da runs 1, 501, …, 9,501 and the inner bound also stops at kLogin, so logins are
            // numbered 1 to 10,000.
            for (int i = da; i < da + kPerSegmento && i <= kLogin; ++i) {
                Login l = login(i);
                voci.push_back({std::nullopt, std::move(l.testata), std::move(l.corpo), {}, {}});
            }
            test::aspetta(c.salvaMolti(std::move(voci)));
        }
        // The item cache is made last, over an engine that already holds every login.
        elementi = std::make_unique<ElementiInChiaro>(*gestore);
    }
    ~Banco() {
        // Teardown order: the cache goes before the engine it was built over, retries stop and the
        // Bunch closes before the folder holding the registry is deleted.
        elementi.reset();
        gestore->fermaRiprova();
        gestore->chiudi();
        std::filesystem::remove_all(cartella);
    }
    // Every benchmark reads the listing of the open Bunch through this reference.
    const std::vector<VoceElenco>& voci() const { return gestore->aperta()->elenco(); }
};

Banco& banco() {
    // Built on the first call and shared by every benchmark in the process; its destructor runs at
    // program exit.
    static Banco b;
    return b;
}

std::shared_ptr<const icu::TimeZone> roma() {
    // Each call makes a new Rome time zone owned by the returned shared_ptr, so each Ricercatore
    // gets its own.
    return std::shared_ptr<const icu::TimeZone>(icu::TimeZone::createTimeZone("Europe/Rome"));
}

// One listing's decryption of the bodies: what the cold search is measured against.
void decifraTuttiICorpi(benchmark::State& state) {
    Banco& b = banco();
    Cassaforte& c = *b.gestore->aperta();
    std::size_t elementi = 0;
    for (auto _ : state) {
        elementi = 0;
        for (const VoceElenco& v : b.voci())
            elementi += c.corpo(v.rec, v.versione)->elementi.size();
        benchmark::DoNotOptimize(elementi);
    }
    state.counters["elementi"] = static_cast<double>(elementi);
}
BENCHMARK(decifraTuttiICorpi)->Unit(benchmark::kMillisecond);

// The first search after opening: headers folded anew and every body decrypted into the cache.
void ricercaFredda(benchmark::State& state) {
    Banco& b = banco();
    const char* testo = kRicerche[static_cast<std::size_t>(state.range(0))];
    std::size_t righe = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // While paused, the item cache is emptied and a new Ricercatore made, so each timed search
        // starts with nothing cached.
        b.elementi->svuota();
        auto ricercatore = std::make_unique<Ricercatore>(roma());
        state.ResumeTiming();
        const Ricerca q{analizzaRicerca(testo), false, std::nullopt};
        righe = ricercatore->cerca(b.voci(), q, b.elementi.get()).righe.size();
        benchmark::DoNotOptimize(righe);
        state.PauseTiming();
        // The searcher is destroyed while paused, so its teardown stays out of the time.
        ricercatore.reset();
        state.ResumeTiming();
    }
    // The label shows the query and the row count of the last iteration.
    state.SetLabel(std::string(testo) + " → " + std::to_string(righe) + " righe");
}
// DenseRange registers one case per query, indices 0 to 3.
BENCHMARK(ricercaFredda)
    ->DenseRange(0, static_cast<int>(kRicerche.size()) - 1)
    ->Unit(benchmark::kMillisecond);

// One more character typed: headers and items already at hand.
void ricercaCalda(benchmark::State& state) {
    Banco& b = banco();
    const char* testo = kRicerche[static_cast<std::size_t>(state.range(0))];
    Ricercatore ricercatore(roma());
    // One untimed search with the first query fills the header and item caches, so every timed
    // search finds them warm, including the one with that same text.
    b.elementi->svuota();
    ricercatore.cerca(b.voci(), {analizzaRicerca(kRicerche[0]), false, std::nullopt},
                      b.elementi.get());
    std::size_t righe = 0;
    for (auto _ : state) {
        const Ricerca q{analizzaRicerca(testo), false, std::nullopt};
        righe = ricercatore.cerca(b.voci(), q, b.elementi.get()).righe.size();
        benchmark::DoNotOptimize(righe);
    }
    state.SetLabel(std::string(testo) + " → " + std::to_string(righe) + " righe");
}
BENCHMARK(ricercaCalda)
    ->DenseRange(0, static_cast<int>(kRicerche.size()) - 1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tovrin

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
