#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "core/crypto/byte.h"

namespace tovrin {

// The few file-system calls whose behaviour differs between macOS and Linux, or that the
// tests need to make fail on purpose. Each answers 0 or the errno of the failure.

// The calls a test may make fail.
enum class ChiamataDisco {
    scrittura,
    sincronizzazione,
    sincronizzazioneCartella,
    troncamento,
    rinomina,
    rinominaSeLibero,
    collegamento,
};

// Writes all of dati at offset da, resuming after short writes.
int scriviTutto(int fd, VistaByte dati, off_t da);
// Data and size on stable storage: a plain fsync lets macOS keep them in the drive's cache,
// so there it asks for the full flush.
int sincronizzaSuDisco(int fd);
// Makes the folder's entries (a file created, renamed or linked in it) durable.
int sincronizzaCartella(const std::string& cartella);
int tronca(int fd, off_t lunghezza);
// Replaces a with da.
int rinomina(const std::string& da, const std::string& a);
// Moves da to a only if no entry named a exists: EEXIST when one does; EINVAL, ENOSYS,
// ENOTSUP or EOPNOTSUPP when the file system cannot do it (see nonSupportato).
int rinominaSeLibero(const std::string& da, const std::string& a);
// A hard link; FAT and exFAT have none.
int collega(const std::string& da, const std::string& a);
// Whether an errno from rinominaSeLibero or collega means "this file system cannot".
bool nonSupportato(int errore) noexcept;

// Tests: each call above first asks the fault, which answers 0 to go ahead or the errno to
// fail with. Per thread; an empty function removes it.
using GuastoDisco = std::function<int(ChiamataDisco)>;
void impostaGuastoDisco(GuastoDisco guasto);

}  // namespace tovrin
