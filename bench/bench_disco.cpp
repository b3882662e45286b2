// What one saved login costs on disk: appending one block to a large Bunch file, lock and
// sync included.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/disco/comandi_disco.h"
#include "host/disco/prova_disco.h"

namespace tovrin {
namespace {

// A file of 1 KiB blocks, about 50 MB, on the disk TMPDIR is on.
std::string fileGrande(std::size_t byteVoluti) {
    // An empty or unset TMPDIR falls back to /tmp; mkdtemp rewrites the XXXXXX in the string's own
    // buffer, and a failure aborts the whole run.
    const char* tmp = std::getenv("TMPDIR");
    std::string cartella = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench-disco-XXXXXX";
    if (!mkdtemp(cartella.data())) std::abort();
    const std::string file = cartella + "/grande.tovrin";
    std::ofstream out(file, std::ios::binary);
    const Byte firma = test::firmaContenitore();
    out.write(reinterpret_cast<const char*>(firma.data()),
              static_cast<std::streamsize>(firma.size()));
    std::size_t scritti = firma.size();
    // Blocks are added until the byte count reaches byteVoluti, so the file can end up to one
    // block past it.
    for (std::size_t i = 0; scritti < byteVoluti; ++i) {
        Byte dati(1024, static_cast<std::uint8_t>(i));
        // The block is filled with the low byte of i and its first byte set to the next byte of i,
        // so blocks stay distinct up to i = 65,535; e.g. i = 300 gives 1024 bytes of 44 with a
        // first byte of 1.
        dati[0] = static_cast<std::uint8_t>(i >> 8);
        const Byte b = test::bloccoContenitore("seg/" + std::to_string(i), dati);
        out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        scritti += b.size();
    }
    out.close();
    sync();
    return file;
}

void accodaUnBlocco(benchmark::State& stato) {
    const std::string file = fileGrande(50u << 20);
    std::uint64_t lunghezza = std::filesystem::file_size(file);
    std::size_t i = 0;
    for (auto _ : stato) {
        const Byte b = test::bloccoContenitore("seg/nuovo-" + std::to_string(i++), Byte(1024, 7));
        // fileAccoda gets the length the file is expected to have; on false the run is marked
        // failed, otherwise the tracked length grows by the block's size so the next append
        // matches.
        if (!fileAccoda(file, lunghezza, b, lunghezza)) stato.SkipWithError("length changed");
        lunghezza += b.size();
    }
    stato.counters["MB"] = static_cast<double>(lunghezza) / 1e6;
    // The temporary folder is removed with everything in it once the counter has the final size.
    std::filesystem::remove_all(std::filesystem::path(file).parent_path());
}
// UseRealTime reports wall time, so waiting on the lock and the sync counts, not CPU time alone.
BENCHMARK(accodaUnBlocco)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tovrin
