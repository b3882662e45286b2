#pragma once

#include <qcoro/qcorotask.h>

#include <memory>
#include <string>
#include <vector>

#include "cli/riga.h"
#include "core/crypto/chiavi.h"
#include "replication/registry/archivio_registro.h"

namespace tovrin::cli {

// Exit statuses: done, refused by the engine or the place, wrong use of the command line.
inline constexpr int kFatto = 0;
inline constexpr int kRifiutato = 1;
inline constexpr int kUso = 2;

// Runs one command line (without the program name), writing results to standard output and
// the system's texts to standard error; answers the exit status. The device's store, when the
// caller already opened it, is the one the command works on.
// --kdf-ops and --kdf-mem over the defaults, with a warning for a lighter derivation.
ParametriKdf kdfDaRiga(const Riga& riga);

QCoro::Task<int> esegui(std::vector<std::string> argomenti,
                        std::unique_ptr<ArchivioRegistro> archivio = nullptr);

}  // namespace tovrin::cli
