#pragma once

#include "core/crypto/buffer_sicuro.h"
#include "core/crypto/byte.h"

namespace tovrin {

// SHA-1 of the bytes (20 bytes), for the breach service, which names passwords by it. In
// guarded memory: the digest of a password identifies the password.
BufferSicuro sha1(VistaByte dati);

}  // namespace tovrin
