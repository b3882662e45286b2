#pragma once

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

#include "core/crypto/buffer_sicuro.h"
#include "core/crypto/byte.h"
#include "core/crypto/chiavi.h"

namespace tovrin {

// Password keys as an opening derives them.

// The password in NFC, in guarded memory all the way; nothing when it already is NFC or is
// not UTF-8 (then only the typed form exists).
std::optional<BufferSicuro> formaNfc(const BufferSicuro& password);
// The forms of a password to try, NFC first; the typed one stays with the caller.
std::vector<BufferSicuro> formeDa(const BufferSicuro& password);
// Argon2id on the thread pool: the application thread keeps serving the event loop.
QCoro::Task<BufferSicuro> derivaSuPool(const BufferSicuro& password, Byte sale, ParametriKdf p);

}  // namespace tovrin
