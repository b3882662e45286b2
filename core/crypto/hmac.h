#pragma once

#include "core/crypto/buffer_sicuro.h"
#include "core/crypto/byte.h"

namespace tovrin {

enum class AlgoritmoHmac { sha1, sha256, sha512 };

// HMAC of the message under the key, of any length; the result lies in guarded memory, since
// what it is made from is usually a secret (a 2FA seed).
BufferSicuro hmac(AlgoritmoHmac algoritmo, VistaByte chiave, VistaByte messaggio);

}  // namespace tovrin
