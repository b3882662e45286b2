/*
 * Derives keys into BufferSicuro. derivaChiave stretches a password with Argon2id after checking
 * the salt length and the cost bounds. sottochiave hashes a label with BLAKE2b keyed by a parent
 * key to give a 32-byte child.
 */
#include "core/crypto/chiavi.h"

#include <sodium.h>

#include "core/crypto/errore.h"
#include "core/crypto/sodio.h"

namespace tovrin {

BufferSicuro derivaChiave(VistaByte password, VistaByte sale, ParametriKdf p) {
    assicuraSodio();
    // The checks run in a fixed order: salt length, then too weak, then too large. So {0,
    // 4294967297} is reported as too weak, and only a salt of exactly 16 bytes gets past the first
    // check.
    if (sale.size() != kLunghezzaSale) throw Errore("Sale di lunghezza errata.");
    if (p.ops < kKdfMinimo.ops || p.mem < kKdfMinimo.mem) {
        throw Errore("Parametri Argon2id troppo deboli.");
    }
    if (p.ops > kKdfMassimo.ops || p.mem > kKdfMassimo.mem) {
        throw Errore("Parametri Argon2id spropositati: testata non valida.");
    }
    BufferSicuro chiave(kLunghezzaChiave);
    // An empty password still needs a valid pointer.
    static const char vuota = 0;
    const char* pw = password.empty() ? &vuota : reinterpret_cast<const char*>(password.data());
    if (crypto_pwhash(chiave.data(), chiave.size(), pw, password.size(), sale.data(),
                      static_cast<unsigned long long>(p.ops), static_cast<std::size_t>(p.mem),
                      crypto_pwhash_ALG_ARGON2ID13) != 0) {
        // The only failure left once the bounds hold is the allocation of its memory.
        throw Errore("Derivazione della chiave non riuscita: memoria insufficiente.");
    }
    return chiave;
}

BufferSicuro sottochiave(VistaByte kek, std::string_view etichetta) {
    assicuraSodio();
    if (kek.size() != kLunghezzaChiave) throw Errore("Chiave di lunghezza errata.");
    BufferSicuro figlia(kLunghezzaChiave);
    // The label is the hashed message and kek is the BLAKE2b key; the output length is
    // kLunghezzaChiave, 32 bytes.
    crypto_generichash(figlia.data(), figlia.size(),
                       reinterpret_cast<const unsigned char*>(etichetta.data()), etichetta.size(),
                       kek.data(), kek.size());
    return figlia;
}

}  // namespace tovrin
