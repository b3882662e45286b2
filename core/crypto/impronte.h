#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/crypto/byte.h"

namespace tovrin {

// BLAKE2b of any output length from 1 to 64 bytes, keyed when a key is given.
Byte blake2b(VistaByte dati, std::size_t lunghezza, VistaByte chiave = {});

// 16-byte BLAKE2b as 32 lower-case hex digits: the fingerprint in block names.
std::string improntaDi(VistaByte dati);
// The Bunch identifier's fingerprint people compare between devices: XXXX-XXXX-XXXX-XXXX.
std::string improntaBunch(std::string_view id);
// The fingerprint of a public signing key (base64url) that people read aloud, same shape.
std::string improntaChiave(std::string_view pubblicaB64);
// "u" and 20 hex digits of the public signing key's fingerprint.
std::string idUtenteDi(std::string_view pubblicaB64);
// The first 12 hex digits of a 32-byte key's fingerprint.
std::string improntaCorta(VistaByte chiave);

}  // namespace tovrin
