/*
 * Seals and opens XChaCha20-Poly1305 blocks made of a 24-byte nonce, the ciphertext and a 16-byte
 * tag, with legame as associated data. cifra draws a nonce and encrypts behind it. decifraIn
 * checks the destination length and the key, then decrypts into the caller's memory. decifra and
 * decifraInChiaro size a BufferSicuro or a ChiaroAzzerato with lunghezzaInChiaro and fill it
 * through decifraIn, so all three openings fail alike. ChiaroAzzerato wipes its vector on move
 * assignment and on destruction.
 */
#include "core/crypto/cifratura.h"

#include <sodium.h>

#include <algorithm>

#include "core/crypto/casuali.h"
#include "core/crypto/errore.h"
#include "core/crypto/sodio.h"

namespace tovrin {

namespace {
const unsigned char* ad(std::string_view legame) {
    return reinterpret_cast<const unsigned char*>(legame.data());
}
}  // namespace

Byte cifra(VistaByte chiave, VistaByte dati, std::string_view legame) {
    assicuraSodio();
    if (chiave.size() != crypto_aead_xchacha20poly1305_ietf_KEYBYTES) {
        throw Errore("Chiave di lunghezza errata.");
    }
    // Room for the nonce, the ciphertext and the tag: 7 bytes of data give 24 + 7 + 16 = 47.
    Byte blocco(kLunghezzaNonce + dati.size() + kLunghezzaTag);
    randombytes_buf(blocco.data(), kLunghezzaNonce);
    unsigned long long scritti = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(blocco.data() + kLunghezzaNonce, &scritti,
                                               dati.data(), dati.size(), ad(legame), legame.size(),
                                               nullptr, blocco.data(), chiave.data());
    // Trims to the count libsodium reports writing after the nonce.
    blocco.resize(kLunghezzaNonce + scritti);
    return blocco;
}

std::size_t lunghezzaInChiaro(VistaByte blocco) {
    // A block shorter than 40 bytes cannot hold a nonce and a tag; a block of exactly 40 bytes
    // opens to zero bytes.
    if (blocco.size() < kBloccoMinimo) throw ErroreCifratura("Dati cifrati troppo corti.");
    return blocco.size() - kBloccoMinimo;
}

void decifraIn(VistaByte chiave, VistaByte blocco, std::string_view legame,
               std::span<std::uint8_t> destinazione) {
    assicuraSodio();
    // A wrong-sized destination raises plain Errore, while the key and authentication failures
    // below raise ErroreCifratura. A too-short block has already raised ErroreCifratura inside
    // lunghezzaInChiaro.
    if (destinazione.size() != lunghezzaInChiaro(blocco)) {
        throw Errore("Spazio di lunghezza errata per i dati decifrati.");
    }
    if (chiave.size() != crypto_aead_xchacha20poly1305_ietf_KEYBYTES) throw ErroreCifratura();
    const auto nonce = blocco.first(kLunghezzaNonce);
    const auto cifrato = blocco.subspan(kLunghezzaNonce);
    // Empty plaintexts come with no memory; give libsodium somewhere to write nothing.
    unsigned char vuoto = 0;
    unsigned char* dest = destinazione.empty() ? &vuoto : destinazione.data();
    unsigned long long letti = 0;
    // Any nonzero return, whether from a wrong key, a wrong legame or altered bytes, becomes the
    // same default ErroreCifratura.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(dest, &letti, nullptr, cifrato.data(),
                                                   cifrato.size(), ad(legame), legame.size(),
                                                   nonce.data(), chiave.data()) != 0) {
        throw ErroreCifratura();
    }
}

BufferSicuro decifra(VistaByte chiave, VistaByte blocco, std::string_view legame) {
    BufferSicuro chiaro(lunghezzaInChiaro(blocco));
    decifraIn(chiave, blocco, legame, {chiaro.data(), chiaro.size()});
    return chiaro;
}

ChiaroAzzerato& ChiaroAzzerato::operator=(ChiaroAzzerato&& altro) noexcept {
    if (this != &altro) {
        // Wipes the bytes being replaced before taking the other vector, which the exchange leaves
        // empty.
        azzera(byte_);
        byte_ = std::exchange(altro.byte_, {});
    }
    return *this;
}

ChiaroAzzerato::~ChiaroAzzerato() {
    azzera(byte_);
}

ChiaroAzzerato decifraInChiaro(VistaByte chiave, VistaByte blocco, std::string_view legame) {
    ChiaroAzzerato chiaro(lunghezzaInChiaro(blocco));
    decifraIn(chiave, blocco, legame, {chiaro.data(), chiaro.size()});
    return chiaro;
}

}  // namespace tovrin
