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

void azzera(Byte& byte) noexcept {
    if (!byte.empty()) sodium_memzero(byte.data(), byte.size());
}

}  // namespace tovrin
