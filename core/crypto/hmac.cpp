/*
 * Computes HMAC over SHA-1, SHA-256 or SHA-512 into guarded memory. SHA-256 and SHA-512 use
 * libsodium's streaming state, which is wiped after use; SHA-1 goes through OpenSSL's one-shot
 * HMAC.
 */
#include "core/crypto/hmac.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sodium.h>

#include "core/crypto/errore.h"
#include "core/crypto/sodio.h"

namespace tovrin {

namespace {

// libsodium has no SHA-1: that one comes from OpenSSL's libcrypto, which the machine has for Qt.
BufferSicuro hmacSha1(VistaByte chiave, VistaByte messaggio) {
    // 20 bytes is SHA-1's output size; the length OpenSSL reports is checked against it.
    BufferSicuro uscita(20);
    unsigned int lunghezza = 0;
    // A null key pointer means "no key" to OpenSSL; an empty key is a key of length 0.
    static const std::uint8_t vuota = 0;
    if (HMAC(EVP_sha1(), chiave.empty() ? &vuota : chiave.data(), static_cast<int>(chiave.size()),
             messaggio.data(), messaggio.size(), uscita.data(), &lunghezza) == nullptr ||
        lunghezza != uscita.size()) {
        throw Errore("HMAC-SHA-1 non riuscito.");
    }
    return uscita;
}

}  // namespace

BufferSicuro hmac(AlgoritmoHmac algoritmo, VistaByte chiave, VistaByte messaggio) {
    assicuraSodio();
    switch (algoritmo) {
        case AlgoritmoHmac::sha1:
            return hmacSha1(chiave, messaggio);
        case AlgoritmoHmac::sha256: {
            BufferSicuro uscita(crypto_auth_hmacsha256_BYTES);
            crypto_auth_hmacsha256_state stato;
            // HMAC accepts a key of any length, the empty key included.
            crypto_auth_hmacsha256_init(&stato, chiave.data(), chiave.size());
            crypto_auth_hmacsha256_update(&stato, messaggio.data(), messaggio.size());
            crypto_auth_hmacsha256_final(&stato, uscita.data());
            // The state holds key-derived pads, so it is zeroed before the stack frame is reused.
            sodium_memzero(&stato, sizeof stato);
            return uscita;
        }
        case AlgoritmoHmac::sha512: {
            BufferSicuro uscita(crypto_auth_hmacsha512_BYTES);
            crypto_auth_hmacsha512_state stato;
            crypto_auth_hmacsha512_init(&stato, chiave.data(), chiave.size());
            crypto_auth_hmacsha512_update(&stato, messaggio.data(), messaggio.size());
            crypto_auth_hmacsha512_final(&stato, uscita.data());
            sodium_memzero(&stato, sizeof stato);
            return uscita;
        }
    }
    // Reached only for a value outside the named cases, such as one cast from an integer.
    throw Errore("Algoritmo HMAC sconosciuto.");
}

}  // namespace tovrin
