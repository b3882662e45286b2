#pragma once

#include <cstddef>
#include <cstdint>

#include "core/crypto/byte.h"

namespace tovrin {

// n bytes from libsodium's random source (for keys, use BufferSicuro::casuale instead).
Byte casuali(std::size_t n);

// A uniformly random 32-bit number from the same source.
std::uint32_t casuale32();

// Overwrites the bytes with zeros in a way the compiler cannot drop.
void azzera(Byte& byte) noexcept;

}  // namespace tovrin
