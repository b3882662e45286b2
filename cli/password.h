#pragma once

#include "cli/riga.h"
#include "core/crypto/buffer_sicuro.h"

namespace tovrin::cli {

// The Bunch password: from TOVRIN_PASSWORD, else from --password-file, else from the terminal
// without echo (asked twice for a new one). Never from an argument, only in guarded memory.
BufferSicuro password(const Riga& riga, bool nuova);

}  // namespace tovrin::cli
