// A tombstone is read from any replica, before any key is known, to tell a deleted Bunch: any
// bytes must give a tombstone or nothing, and an accepted one must read back the same from
// its own text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/crypto/codifiche.h"
#include "replication/places/lapide.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
    using namespace tovrin;
    const auto lapide = leggiLapide(VistaByte(dati, n));
    if (!lapide) return 0;
    for (const char* campo : {"formato", "bunch", "quando", "prova"}) {
        if (!lapide->contains(campo) || !(*lapide)[campo].is_string()) std::abort();
    }
    const auto riletta = leggiLapide(testoInByte(lapide->dump(2)));
    if (!riletta || *riletta != *lapide) std::abort();
    return 0;
}
