/*
 * Initialises libsodium once through a thread-safe static. After a failure, every call throws.
 */
#include "core/crypto/sodio.h"

#include <sodium.h>

#include "core/crypto/errore.h"

namespace tovrin {

void assicuraSodio() {
    static const bool pronto = sodium_init() >= 0;
    if (!pronto) throw Errore("Inizializzazione della libreria crittografica non riuscita.");
}

}  // namespace tovrin
