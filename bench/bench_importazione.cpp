// Importing 10,000 rows from CSV and from XLSX into an open Bunch (read, planned, written in
// one segment), and exporting 10,000 logins to an AES-256 ZIP, against one bare Argon2id
// derivation (argon2id). Peak memory is the process's: run one case per process to read it,
//   bench_importazione --benchmark_filter=importaCsv
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "app/io/file_bunch.h"
#include "core/bunch/cassaforte.h"
#include "core/crypto/chiavi.h"
#include "replication/places/luogo_memoria.h"
#include "testing/aspetta.h"

namespace tovrin {
namespace {

constexpr int kRighe = 10'000;
constexpr const char* kPassword = "lampione-verde cammina sul tetto 1987";

std::string riga(int n) {
    return std::to_string(n) + ";Login " + std::to_string(n) + ";utente" + std::to_string(n) +
           "@example.com;pw-" + std::to_string(n * 7919) + ";nota " + std::to_string(n) + "\n";
}

Byte csv() {
    // A header line, then rows 1 to kRighe, so the file holds 10,001 lines.
    std::string t = "codice;descrizione;username;password;note\n";
    for (int n = 1; n <= kRighe; ++n)
        t += riga(n);
    return Byte(t.begin(), t.end());
}

Byte xlsx() {
    char modello[] = "/tmp/bench-xlsx-XXXXXX";
    // mkstemp only reserves a unique name; the descriptor is closed at once and libxlsxwriter
    // writes the workbook at that path.
    const int fd = mkstemp(modello);
    close(fd);
    const std::string percorso = std::string(modello);
    lxw_workbook* libro = workbook_new(percorso.c_str());
    lxw_worksheet* foglio = workbook_add_worksheet(libro, "data");
    const char* intestazioni[] = {"codice", "descrizione", "username", "password", "note"};
    for (int c = 0; c < 5; ++c)
        worksheet_write_string(foglio, 0, static_cast<lxw_col_t>(c), intestazioni[c], nullptr);
    // Row 0 holds the headers and rows 1 to 10,000 the same values riga() puts in the CSV, all as
    // strings, so both imports read the same data.
    for (int n = 1; n <= kRighe; ++n) {
        const std::string valori[] = {std::to_string(n), "Login " + std::to_string(n),
                                      "utente" + std::to_string(n) + "@example.com",
                                      "pw-" + std::to_string(n * 7919),
                                      "nota " + std::to_string(n)};
        for (int c = 0; c < 5; ++c)
            worksheet_write_string(foglio, static_cast<lxw_row_t>(n), static_cast<lxw_col_t>(c),
                                   valori[c].c_str(), nullptr);
    }
    // workbook_close writes the file; its bytes are then read back and the file removed, so only
    // the in-memory copy remains.
    workbook_close(libro);
    std::ifstream f(percorso, std::ios::binary);
    Byte byte{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    std::remove(percorso.c_str());
    return byte;
}

std::unique_ptr<Cassaforte> bunchVuoto() {
    auto luogo = std::make_shared<LuogoMemoria>();
    const BufferSicuro p = BufferSicuro::daTesto(kPassword);
    // kKdfMinimo keeps the setup's derivation cheap; the default cost is measured separately by
    // argon2id().
    return test::aspetta(Cassaforte::crea(luogo, p, {"Prova", "dispaaaa", kKdfMinimo}));
}

double secondi(std::chrono::steady_clock::time_point da) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - da).count();
}

// One timed derivation at the default cost with a salt of sevens: the reference the import and
// export times are read against.
double argon2id() {
    const Byte sale(kLunghezzaSale, 7);
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(derivaChiave(kPassword, sale, kKdfPredefinito));
    return secondi(t0);
}

void argon2idSolo(benchmark::State& stato) {
    double argon = 0;
    for (auto _ : stato)
        argon += argon2id();
    stato.counters["argon2id_ms"] = argon / static_cast<double>(stato.iterations()) * 1e3;
}
// Name reports this case as "argon2id" rather than by the function's name.
BENCHMARK(argon2idSolo)->Name("argon2id")->Iterations(3)->Unit(benchmark::kMillisecond);

void piccoMemoria(benchmark::State& stato) {
    rusage uso{};
    getrusage(RUSAGE_SELF, &uso);
    // ru_maxrss is the process's peak resident size, in kilobytes on Linux, hence the division by
    // 1024; it includes whatever ran earlier in the same process.
    stato.counters["picco_mb"] = static_cast<double>(uso.ru_maxrss) / 1024.0;
}

void importa(benchmark::State& stato, const std::string& nome, const Byte& file) {
    double importazione = 0;
    for (auto _ : stato) {
        // The empty Bunch is created while paused, so only reading, planning and writing are
        // timed.
        stato.PauseTiming();
        auto c = bunchVuoto();
        stato.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        std::optional<Lettura> l = leggiFileImport(nome, file, nullptr);
        // Both counts are checked: the reader must yield every row and the import must create one
        // login per row, otherwise the run is marked failed.
        if (!l || l->voci.size() != kRighe) stato.SkipWithError("righe mancanti");
        const EsitoVoci esito = test::aspetta(c->importaVoci(std::move(l->voci), "bench"));
        if (esito.esito.creati.size() != kRighe) stato.SkipWithError("login mancanti");
        importazione += secondi(t0);
        stato.PauseTiming();
        c->chiudi();
        stato.ResumeTiming();
    }
    const auto n = static_cast<double>(stato.iterations());
    stato.counters["importa_ms"] = importazione / n * 1e3;
    piccoMemoria(stato);
}

void importaCsv(benchmark::State& stato) {
    // csv() builds the bytes on each call of the benchmark function, before its timed loop starts.
    importa(stato, "righe.csv", csv());
}
BENCHMARK(importaCsv)->Iterations(3)->Unit(benchmark::kMillisecond);

void importaXlsx(benchmark::State& stato) {
    importa(stato, "righe.xlsx", xlsx());
}
BENCHMARK(importaXlsx)->Iterations(3)->Unit(benchmark::kMillisecond);

void esportaZip(benchmark::State& stato) {
    // The Bunch is filled once from the CSV before the loop, so every export runs over the same
    // 10,000 logins.
    auto c = bunchVuoto();
    {
        std::optional<Lettura> l = leggiFileImport("righe.csv", csv(), nullptr);
        test::aspetta(c->importaVoci(std::move(l->voci), "bench"));
    }
    const BufferSicuro zip = BufferSicuro::daTesto("una password dello zip");
    double esportazione = 0;
    for (auto _ : stato) {
        const auto t0 = std::chrono::steady_clock::now();
        // Exported as json packed in a password-protected ZIP, with a fixed last argument so every
        // iteration gets identical input.
        const Pacchetto p = esportaBunch(*c, "json", Imballo::zip, &zip, 1764411330123);
        benchmark::DoNotOptimize(p.byte.size());
        esportazione += secondi(t0);
    }
    const auto n = static_cast<double>(stato.iterations());
    stato.counters["esporta_ms"] = esportazione / n * 1e3;
    piccoMemoria(stato);
}
BENCHMARK(esportaZip)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tovrin

int main(int argc, char** argv) {
    // The Qt core application is created before any benchmark and stays alive for the whole run.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
