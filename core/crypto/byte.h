#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tovrin {

// Bytes that are not secret: ciphertexts, public keys, fingerprints, file contents.
using Byte = std::vector<std::uint8_t>;
// A read-only view of bytes, secret or not; every primitive takes its inputs this way.
using VistaByte = std::span<const std::uint8_t>;

}  // namespace tovrin
