// Cost of the primitives every opening and every block pays.
#include <benchmark/benchmark.h>

#include "core/crypto/chiavi.h"
#include "core/crypto/cifratura.h"
#include "core/crypto/impronte.h"

namespace tovrin {
namespace {

// Each iteration derives one key from a fixed phrase and a fixed salt of kLunghezzaSale bytes all
// set to 7, so the cost parameters are the only thing that differs between the registered cases.
void argon2id(benchmark::State& stato, ParametriKdf parametri) {
    const Byte sale(kLunghezzaSale, 7);
    for (auto _ : stato) {
        benchmark::DoNotOptimize(derivaChiave("una frase lunga di parole", sale, parametri));
    }
}
// BENCHMARK_CAPTURE registers the same function twice, each with its own parameter set; the
// default cost is reported in milliseconds and the minimal one in microseconds.
BENCHMARK_CAPTURE(argon2id, predefinito_3_128MiB, kKdfPredefinito)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(argon2id, minimo_1_8KiB, kKdfMinimo)->Unit(benchmark::kMicrosecond);

// One fixed string passed as the third argument to both cifra and decifra, so the decryption
// benchmark reads blocks made with the same value.
constexpr const char* kLegame = "tovrin/1|seg|AAECAwQFBgcICQoLDA0ODw|0mfz3k2a1.0000.ab12cd34";

// Encrypts range(0) bytes of 0x5a under a fresh random key; the two Arg values give a 1 KiB and a
// 1 MiB block, and SetBytesProcessed turns the time into throughput.
void cifraBlocco(benchmark::State& stato) {
    const BufferSicuro chiave = BufferSicuro::casuale(kLunghezzaChiave);
    const Byte dati(static_cast<std::size_t>(stato.range(0)), 0x5a);
    for (auto _ : stato)
        benchmark::DoNotOptimize(cifra(chiave, dati, kLegame));
    stato.SetBytesProcessed(stato.iterations() * stato.range(0));
}
BENCHMARK(cifraBlocco)->Arg(1 << 10)->Arg(1 << 20);

void decifraBlocco(benchmark::State& stato) {
    const BufferSicuro chiave = BufferSicuro::casuale(kLunghezzaChiave);
    // The block is encrypted once before the loop, so only decryption is timed.
    const Byte blocco =
        cifra(chiave, Byte(static_cast<std::size_t>(stato.range(0)), 0x5a), kLegame);
    for (auto _ : stato)
        benchmark::DoNotOptimize(decifra(chiave, blocco, kLegame));
    stato.SetBytesProcessed(stato.iterations() * stato.range(0));
}
BENCHMARK(decifraBlocco)->Arg(1 << 10)->Arg(1 << 20);

// The same sizes of constant data as the cipher cases, so hashing and cipher throughputs can be
// compared directly.
void impronta(benchmark::State& stato) {
    const Byte dati(static_cast<std::size_t>(stato.range(0)), 0x5a);
    for (auto _ : stato)
        benchmark::DoNotOptimize(improntaDi(dati));
    stato.SetBytesProcessed(stato.iterations() * stato.range(0));
}
BENCHMARK(impronta)->Arg(1 << 10)->Arg(1 << 20);

}  // namespace
}  // namespace tovrin
