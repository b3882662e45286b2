/*
 * Test helpers that turn hex vectors and literal text into Byte.
 */
#pragma once

#include <sodium.h>

#include <stdexcept>
#include <string_view>

#include "core/crypto/byte.h"

namespace tovrin::test {

// Hex test vectors into bytes.
inline Byte esa(std::string_view hex) {
    Byte out(hex.size() / 2);
    // Empty hex returns an empty Byte without calling libsodium.
    if (out.empty()) return out;
    std::size_t n = 0;
    // Throws when a character is not hex or fewer bytes decode than expected.
    if (sodium_hex2bin(out.data(), out.size(), hex.data(), hex.size(), nullptr, &n, nullptr) != 0 ||
        n != out.size()) {
        throw std::invalid_argument("hex");
    }
    return out;
}

inline Byte ascii(std::string_view s) {
    return Byte(s.begin(), s.end());
}

}  // namespace tovrin::test
