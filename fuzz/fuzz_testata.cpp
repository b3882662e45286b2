// The header is the one block read before any key is known: any bytes must give a header or
// one of the reader's errors, and an accepted header must write back to bytes that read the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/bunch/testata.h"
#include "core/crypto/errore.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
    using namespace tovrin;
    TestataBunch testata;
    try {
        testata = leggiTestataDaByte(VistaByte(dati, n));
    } catch (const Errore&) {
        return 0;
    }
    const Byte scritta = testataInByte(testata);
    const TestataBunch riletta = leggiTestataDaByte(scritta);
    if (riletta != testata || testataInByte(riletta) != scritta) std::abort();
    parametriKdf(riletta);
    return 0;
}
