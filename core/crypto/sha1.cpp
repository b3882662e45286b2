#include "core/crypto/sha1.h"

#include <openssl/evp.h>

#include "core/crypto/errore.h"

namespace tovrin {

// libsodium has no SHA-1: OpenSSL's libcrypto, as for HMAC-SHA-1.
BufferSicuro sha1(VistaByte dati) {
    BufferSicuro uscita(20);
    unsigned int lunghezza = 0;
    static const std::uint8_t vuoto = 0;
    if (EVP_Digest(dati.empty() ? &vuoto : dati.data(), dati.size(), uscita.data(), &lunghezza,
                   EVP_sha1(), nullptr) != 1 ||
        lunghezza != uscita.size()) {
        throw Errore("SHA-1 non riuscito.");
    }
    return uscita;
}

}  // namespace tovrin
