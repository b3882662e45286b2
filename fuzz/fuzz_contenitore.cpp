// A Bunch file comes from disks, sticks and sync services: any bytes must parse without a
// crash, every accepted block must be sound, and the parse must stop at or before the end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/crypto/impronte.h"
#include "replication/places/errori_luogo.h"
#include "replication/places/formato_file.h"
#include "replication/places/percorsi.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
    using namespace tovrin;
    const VistaByte file(dati, n);
    LetturaFile lettura;
    try {
        lettura = leggiBlocchi(file);
    } catch (const ErroreLuogo&) {
        return 0;
    }
    if (lettura.fine > n || (!lettura.troncato && !lettura.illeggibile && lettura.fine != n)) {
        std::abort();
    }
    for (const auto& b : lettura.blocchi) {
        if (!percorsoValido(b.nome)) std::abort();
        if (b.dati.data() < dati || b.dati.data() + b.dati.size() > dati + n) std::abort();
    }
    bloccoValidoDopo(file, lettura.fine);
    return 0;
}
