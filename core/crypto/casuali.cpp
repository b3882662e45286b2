/*
 * Thin wrappers over libsodium's random source and wiping; the random ones call assicuraSodio
 * first, and a zero count gives an empty vector.
 */
#include "core/crypto/casuali.h"

#include <sodium.h>

#include "core/crypto/sodio.h"

namespace tovrin {

Byte casuali(std::size_t n) {
    assicuraSodio();
    Byte byte(n);
    if (n > 0) randombytes_buf(byte.data(), n);
    return byte;
}

std::uint32_t casuale32() {
    assicuraSodio();
    return randombytes_random();
}

void azzera(Byte& byte) noexcept {
    if (!byte.empty()) sodium_memzero(byte.data(), byte.size());
}

}  // namespace tovrin
