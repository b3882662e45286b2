/*
 * Derives fingerprints and identifiers with BLAKE2b through libsodium. blake2b checks the output
 * and key lengths before hashing, and every other function hashes at a fixed size and writes the
 * digest as hex or as grouped base32. Public keys arrive as base64url text and are decoded first,
 * so text that does not decode fails before any hashing.
 */
#include "core/crypto/impronte.h"

#include <sodium.h>

#include "core/crypto/codifiche.h"
#include "core/crypto/errore.h"
#include "core/crypto/sodio.h"

namespace tovrin {

namespace {

// 16 base32 characters in four groups of four.
std::string aGruppi(VistaByte dieciByte) {
    // Ten bytes are 80 bits, which is 16 characters of 5 bits each.
    const std::string b32 = inBase32(dieciByte);
    std::string gruppi;
    for (std::size_t i = 0; i < b32.size(); i += 4) {
        // A hyphen goes before every group except the first, giving ABCD-EFGH-IJKL-MNOP.
        if (i > 0) gruppi.push_back('-');
        gruppi.append(b32, i, 4);
    }
    return gruppi;
}

Byte chiavePubblica(std::string_view pubblicaB64) {
    return daBase64Url(pubblicaB64);
}

}  // namespace

Byte blake2b(VistaByte dati, std::size_t lunghezza, VistaByte chiave) {
    assicuraSodio();
    // libsodium's limit is 64 bytes, and a zero length is rejected as well.
    if (lunghezza == 0 || lunghezza > crypto_generichash_BYTES_MAX) {
        throw Errore("Lunghezza del digest non valida.");
    }
    // An empty key means an unkeyed hash. A non-empty key must fall within libsodium's bounds, so
    // an 8-byte key throws.
    if (!chiave.empty() && (chiave.size() < crypto_generichash_KEYBYTES_MIN ||
                            chiave.size() > crypto_generichash_KEYBYTES_MAX)) {
        throw Errore("Chiave di lunghezza errata.");
    }
    Byte digest(lunghezza);
    crypto_generichash(digest.data(), lunghezza, dati.data(), dati.size(),
                       chiave.empty() ? nullptr : chiave.data(), chiave.size());
    return digest;
}

std::string improntaDi(VistaByte dati) {
    return aEsadecimale(blake2b(dati, 16));
}

std::string improntaBunch(std::string_view id) {
    // A 10-byte BLAKE2b, not a cut 16-byte one: the output length changes every byte.
    return aGruppi(blake2b(testoInByte(std::string("tovrin-bunch:") + std::string(id)), 10));
}

std::string improntaChiave(std::string_view pubblicaB64) {
    // Unlike improntaBunch, this takes the first 10 bytes of the 16-byte digest. These are the
    // same bytes that idUtenteDi writes as its 20 hex digits.
    const Byte digest = blake2b(chiavePubblica(pubblicaB64), 16);
    return aGruppi(VistaByte(digest).first(10));
}

std::string idUtenteDi(std::string_view pubblicaB64) {
    // 20 hex digits are the first 10 bytes of the 16-byte digest of the decoded key.
    return "u" + improntaDi(chiavePubblica(pubblicaB64)).substr(0, 20);
}

std::string improntaCorta(VistaByte chiave) {
    // 12 hex digits are the first 6 bytes of the 16-byte digest.
    return improntaDi(chiave).substr(0, 12);
}

}  // namespace tovrin
